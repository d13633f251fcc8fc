// Stands in for Claude for Mac's executable (Contents/MacOS/Claude) in tests: appends one JSON line
// with its pid, arguments and environment to $AMBERVALE_STUB_LOG (else Contents/launches.jsonl
// beside the bundle's MacOS folder), then stays alive until a signal or two minutes pass. A SIGTERM
// is recorded as {"pid":…,"signal":"SIGTERM"} in Contents/signals.jsonl; the stub then ends by it,
// or, with AMBERVALE_STUB_IGNORE_TERM=1, carries on as a program that does not quit when asked.
//
// With $AMBERVALE_STUB_SINGLE_INSTANCE set it behaves as the real program does with a link: one
// process per data folder ("--user-data-dir=", none for the default one); a second start of the
// same bundle on the same folder records its line with "handedOver":true (the link it was handed is
// in its arguments) and ends at once.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

extern char** environ;

namespace {

// Prepared before the handler is installed, so the handler only calls async-signal-safe functions.
std::string signalLog;
std::string signalLine;
bool ignoreTerm = false;

void onTerm(int) {
    int fd = ::open(signalLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!::write(fd, signalLine.data(), signalLine.size());
        ::close(fd);
    }
    if (ignoreTerm)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
} // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) {
        resolved[n] = '\0';
        self = resolved;
    }
    std::string log;
    if (const char* env = std::getenv("AMBERVALE_STUB_LOG"))
        log = env;
    else
        log = self.substr(0, self.rfind('/')) + "/../launches.jsonl";

    bool handedOver = false;
    if (std::getenv("AMBERVALE_STUB_SINGLE_INSTANCE")) {
        std::string dataDir;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]).rfind("--user-data-dir=", 0) == 0)
                dataDir = argv[i] + 16;
        unsigned long long hash = 1469598103934665603ull; // FNV-1a of the folder names the lock
        for (unsigned char c : dataDir)
            hash = (hash ^ c) * 1099511628211ull;
        const std::string lock = self.substr(0, self.rfind('/')) + "/../instance-" + std::to_string(hash) + ".lock";
        const int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        handedOver = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0; // the lock stays held while this process lives
    }

    std::string line =
        "{\"pid\":" + std::to_string(getpid()) + (handedOver ? ",\"handedOver\":true" : "") + ",\"args\":[";
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "," : "") + quote(argv[i]);
    line += "],\"env\":{";
    bool first = true;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos)
            continue;
        line += (first ? "" : ",") + quote(kv.substr(0, eq)) + ":" + quote(kv.substr(eq + 1));
        first = false;
    }
    line += "}}\n";
    if (FILE* f = std::fopen(log.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    if (handedOver)
        return 0;
    signalLog = self.substr(0, self.rfind('/')) + "/../signals.jsonl";
    signalLine = "{\"pid\":" + std::to_string(getpid()) + ",\"signal\":\"SIGTERM\"}\n";
    if (const char* env = std::getenv("AMBERVALE_STUB_IGNORE_TERM"))
        ignoreTerm = std::strcmp(env, "1") == 0;
    struct sigaction action {};
    action.sa_handler = onTerm;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    int lifetime = 120;
    if (const char* env = std::getenv("AMBERVALE_STUB_LIFETIME"))
        lifetime = std::atoi(env);
    for (int i = 0; i < lifetime * 10; ++i)
        usleep(100000);
    return 0;
}
