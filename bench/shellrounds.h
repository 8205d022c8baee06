#pragma once

#include <string>
#include <vector>

// The shipped window and the bare form polled in turn, one round each after
// the other (poll.txt and form-poll.txt, then poll-r2.txt and form-poll-r2.txt
// and so on): each round's CPU a transaction and VmHWM, and the figures the
// shell's targets are judged by. Medians rather than sums, so that a burst of
// load in one round moves one pair, not the ratio.
struct ShellRounds
{
    struct Round
    {
        double shippedUs = 0; // CPU a transaction
        double formUs = 0;
        double shippedRssMb = 0; // VmHWM at the end of the round
        double formRssMb = 0;
    };
    std::vector<Round> rounds;

    bool measured() const { return !rounds.empty(); }
    double shippedMedianUs() const;
    double formMedianUs() const;
    // Shipped median over the bare form's median.
    double cpuRatio() const;
    // Means over the rounds, as VmHWM hardly moves between them.
    double shippedRssMb() const;
    double formRssMb() const;
    double rssRatio() const;
};

// Every complete pair of rounds in DIR, in order, up to the first one
// missing. False with a message when a file is there but spoilt; no rounds
// (and true) when there is none.
bool loadShellRounds(const std::string &dir, ShellRounds *out, std::string *error);

// The rounds, the medians and the ratio, then a summary line:
// bench: shell_cpu_ratio=... shell_rss_ratio=... shell_cpu_us_median=...
// form_cpu_us_median=... shell_poll_rounds=N
void printShellRounds(const ShellRounds &rounds);

// The median of values: the middle one, or the mean of the middle two; 0
// for none.
double medianOf(std::vector<double> values);
