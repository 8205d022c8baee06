/*
 * Finds a running X server by scanning /proc. find() reduces a display name to its ":N" form, then
 * looks through the numeric /proc folders for a known server program started with that word as an
 * argument. The first match in directory order wins, and 0 stands for no match throughout.
 */
#include "bench/xserverusage.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <vector>

namespace xserverusage {
namespace {

// The kernel ends each argument with a NUL, so "Xvfb\0:99\0" gives {"Xvfb", ":99"}. A process that
// has just exited, or a kernel thread, gives an empty list.
std::vector<std::string> commandLine(const std::string &pid)
{
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::string word;
    for (char c : raw) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // Keeps a last word that has no NUL after it.
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool isServerName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name == "Xvfb" || name == "Xorg" || name == "X";
}

} // namespace

pid_t find(const std::string &display)
{
    // ":99.0" and "localhost:99" name the server ":99".
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return 0;
    std::string number = display.substr(colon + 1);
    // Without a point, find() gives npos and substr() keeps the whole number: "99.0" and "99" both
    // give "99".
    number = number.substr(0, number.find('.'));
    if (number.empty())
        return 0;
    const std::string wanted = ":" + number;

    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::vector<std::string> words = commandLine(pid);
        if (words.empty() || !isServerName(words.front()))
            continue;
        for (std::size_t i = 1; i < words.size(); ++i) {
            // Whole words are compared, so ":9" does not match a server started as ":99".
            if (words[i] == wanted) {
                found = static_cast<pid_t>(std::atol(pid.c_str()));
                break;
            }
        }
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

pid_t findForThisDisplay()
{
    const char *display = std::getenv("DISPLAY");
    return display ? find(display) : 0;
}

} // namespace xserverusage
