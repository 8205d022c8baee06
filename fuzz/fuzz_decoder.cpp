// The measurement decoder without the window, and the "#0.00" rendering.
//
// Input: ReplyLen (int16), a double for the rendering (8 bytes), the start,
// temperature-offset and humidity-offset texts (each a length byte and
// UTF-8), then the reply bytes.

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/replyexpectation.h"
#include "readings/replydecoder.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace {

// Gives the decoder and the reference in replyoracle the same inputs, then compares the decoded
// flag, the invalid count and the outcome for each box.
void checkDecoding(const QByteArray &bytes, int replyLen, const QString &start, const QString &tAdj,
                   const QString &hAdj)
{
    using replyoracle::Outcome;
    const replyoracle::Expectation e = replyoracle::expect(bytes, replyLen, start, tAdj, hAdj);
    const readings::ReplyDecoding d =
        readings::decodeMeasurementReply(bytes, replyLen, start, tAdj, hAdj);

    FUZZ_CHECK(d.decoded == e.decoded,
               QStringLiteral("decoded %1, expected %2").arg(d.decoded).arg(e.decoded));
    FUZZ_CHECK(d.invalidReadings == e.invalidReadings,
               QStringLiteral("%1 invalid readings, expected %2")
                   .arg(d.invalidReadings)
                   .arg(e.invalidReadings));
    FUZZ_CHECK(d.decoded || d.writes.empty(), QStringLiteral("writes from an undecoded reply"));

    // Registers fill consecutive boxes, so the writes can only be box 0, then box 1.
    FUZZ_CHECK(d.writes.size() <= 2, QStringLiteral("%1 writes").arg(d.writes.size()));
    for (std::size_t k = 0; k < d.writes.size(); ++k) {
        FUZZ_CHECK(d.writes[k].index == int(k),
                   QStringLiteral("write %1 goes to box %2").arg(k).arg(d.writes[k].index));
    }

    for (int index = 0; index < 2; ++index) {
        const replyoracle::BoxExpectation &box = e.boxes[std::size_t(index)];
        // The index check above makes position and box number the same, so a box past the end of
        // the list simply has no write.
        const readings::BoxWrite *write =
            std::size_t(index) < d.writes.size() ? &d.writes[std::size_t(index)] : nullptr;
        const QString got = !write        ? QStringLiteral("no write")
                            : write->text ? QStringLiteral("\"%1\"").arg(*write->text)
                                          : QStringLiteral("a write without text");
        const QString detail = QStringLiteral("box %1: %2, expected %3")
                                   .arg(index)
                                   .arg(got, replyoracle::describe(box));
        // A missing write or missing text counts as valid here; the cases that need either one
        // test for it themselves.
        const bool validText = !write || !write->text || replyoracle::isBoxText(*write->text);
        switch (box.outcome) {
        case Outcome::Untouched:
            FUZZ_CHECK(!write, detail);
            break;
        case Outcome::Text:
            FUZZ_CHECK(write && write->text && *write->text == box.text, detail);
            break;
        // Kept wants a write that carries no text, unlike Untouched, which wants no write at all.
        case Outcome::Kept:
            FUZZ_CHECK(write && !write->text, detail);
            break;
        // Here the reference does not fix the exact text: a write must exist, and any text in it
        // must pass isBoxText.
        case Outcome::Written:
            FUZZ_CHECK(write && validText, detail);
            break;
        // The loosest case: even no write passes, and only malformed text fails.
        case Outcome::Unknown:
            FUZZ_CHECK(validText, detail);
            break;
        }
    }
}

void checkRendering(double value)
{
    const QString text = readings::formatHundredths(value);
    // NaN and the infinities must render as empty text, and return here because there is no number
    // to read back.
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text.isEmpty(), QStringLiteral("%1 rendered \"%2\"").arg(value).arg(text));
        return;
    }
    FUZZ_CHECK(text != QLatin1String("0") && replyoracle::isBoxText(text),
               QStringLiteral("%1 rendered \"%2\"").arg(value, 0, 'g', 17).arg(text));
    // Read back in the C locale: within half a hundredth, give or take the
    // spacing of doubles at that size.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l with the C locale takes a point as the decimal sign whatever locale the process
    // runs in.
    const QByteArray ascii = text.toLatin1();
    const double back = strtod_l(ascii.constData(), nullptr, c);
    // Near 1e17 neighbouring doubles lie 16 apart, so there the spacing decides the tolerance;
    // near 1 it is about 2e-16 and the 0.005 decides.
    const double spacing = std::nextafter(std::fabs(value), INFINITY) - std::fabs(value);
    FUZZ_CHECK(std::fabs(back - value) <= 0.005 + spacing,
               QStringLiteral("%1 rendered \"%2\"").arg(value, 0, 'g', 17).arg(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The reads follow the input layout described at the top; changing their order would give
    // saved inputs another meaning.
    const auto replyLen = in.integer<qint16>();
    const double value = in.realNumber();
    const QString start = QString::fromUtf8(in.block());
    const QString tAdj = QString::fromUtf8(in.block());
    const QString hAdj = QString::fromUtf8(in.block());
    const QByteArray bytes = in.rest();

    // replyLen is drawn apart from the bytes, so it can be negative or disagree with their real
    // count.
    checkDecoding(bytes, replyLen, start, tAdj, hAdj);
    checkRendering(value);
    return 0;
}
