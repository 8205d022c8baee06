#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Splits one fuzz input into fields, front to back. A field that runs past the
// end is filled with zeros (numbers) or cut short (blocks), so every input,
// however short, gives a complete set of fields.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    // Little-endian, as many bytes as the type has.
    template <typename T> T integer()
    {
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < sizeof(T); ++k)
            bits |= std::uint64_t(byte()) << (8 * k);
        T value;
        std::memcpy(&value, &bits, sizeof(T));
        return value;
    }

    double realNumber()
    {
        const std::uint64_t bits = integer<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    // One length byte, then that many bytes.
    QByteArray block()
    {
        const std::size_t wanted = byte();
        const std::size_t taken = wanted < m_size - m_pos ? wanted : m_size - m_pos;
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(taken));
        m_pos += taken;
        return out;
    }

    QByteArray rest()
    {
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos),
                             qsizetype(m_size - m_pos));
        m_pos = m_size;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
