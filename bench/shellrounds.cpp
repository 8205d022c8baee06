#include "bench/shellrounds.h"

#include "bench/keyvaluefile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

using Values = std::map<std::string, std::string>;

constexpr int MaxRounds = 100;

double number(const Values &values, const std::string &key)
{
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::atof(it->second.c_str());
}

bool fileExists(const std::string &path)
{
    return std::ifstream(path).good();
}

// CPU a transaction and VmHWM of one polling run; false with a message when
// the file cannot be read or counted no replies.
bool readPoll(const std::string &path, double *us, double *rssMb, std::string *error)
{
    Values values;
    if (!keyvaluefile::read(path, &values, error))
        return false;
    const double replies = number(values, "replies");
    if (replies <= 0) {
        *error = path + ": no replies counted (replies=0 or missing)";
        return false;
    }
    *us = number(values, "poll_cpu_ns") / 1000.0 / replies;
    *rssMb = number(values, "vmhwm_kib") / 1024.0;
    return true;
}

template <typename Field> std::vector<double> column(const ShellRounds &s, Field field)
{
    std::vector<double> values;
    for (const ShellRounds::Round &r : s.rounds)
        values.push_back(r.*field);
    return values;
}

double meanOf(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    double sum = 0;
    for (const double v : values)
        sum += v;
    return sum / double(values.size());
}

} // namespace

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ShellRounds::shippedMedianUs() const
{
    return medianOf(column(*this, &Round::shippedUs));
}

double ShellRounds::formMedianUs() const
{
    return medianOf(column(*this, &Round::formUs));
}

double ShellRounds::cpuRatio() const
{
    const double form = formMedianUs();
    return form > 0 ? shippedMedianUs() / form : 0;
}

double ShellRounds::shippedRssMb() const
{
    return meanOf(column(*this, &Round::shippedRssMb));
}

double ShellRounds::formRssMb() const
{
    return meanOf(column(*this, &Round::formRssMb));
}

double ShellRounds::rssRatio() const
{
    const double form = formRssMb();
    return form > 0 ? shippedRssMb() / form : 0;
}

bool loadShellRounds(const std::string &dir, ShellRounds *out, std::string *error)
{
    out->rounds.clear();
    for (int round = 1; round <= MaxRounds; ++round) {
        const std::string suffix = round == 1 ? "" : "-r" + std::to_string(round);
        const std::string shipped = dir + "/poll" + suffix + ".txt";
        const std::string form = dir + "/form-poll" + suffix + ".txt";
        if (!fileExists(shipped) || !fileExists(form))
            break;
        ShellRounds::Round r;
        if (!readPoll(shipped, &r.shippedUs, &r.shippedRssMb, error) ||
            !readPoll(form, &r.formUs, &r.formRssMb, error))
            return false;
        out->rounds.push_back(r);
    }
    return true;
}

void printShellRounds(const ShellRounds &s)
{
    for (std::size_t i = 0; i < s.rounds.size(); ++i) {
        const ShellRounds::Round &r = s.rounds[i];
        std::printf("round %zu: th5061e %.1f us a transaction, bare form %.1f us = %.2f; VmHWM "
                    "%.1f / %.1f MiB\n",
                    i + 1, r.shippedUs, r.formUs, r.formUs > 0 ? r.shippedUs / r.formUs : 0,
                    r.shippedRssMb, r.formRssMb);
    }
    const double ratio = s.cpuRatio();
    std::printf("th5061e / bare form, CPU a transaction, medians of %zu rounds: %.1f / %.1f us = "
                "%.2f (target <= 1.1: %s)\n",
                s.rounds.size(), s.shippedMedianUs(), s.formMedianUs(), ratio,
                ratio <= 1.1 ? "met" : "MISSED");
    std::printf("th5061e / bare form, VmHWM, means: %.1f / %.1f MiB = %.2f (target <= 1.1: %s)\n",
                s.shippedRssMb(), s.formRssMb(), s.rssRatio(),
                s.rssRatio() <= 1.1 ? "met" : "MISSED");
    std::printf("bench: shell_cpu_ratio=%.2f shell_rss_ratio=%.2f shell_cpu_us_median=%.1f "
                "form_cpu_us_median=%.1f shell_poll_rounds=%zu\n",
                ratio, s.rssRatio(), s.shippedMedianUs(), s.formMedianUs(), s.rounds.size());
    std::fflush(stdout);
}
