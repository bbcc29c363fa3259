// Signature check of a release payload beside `minisign -V` on the same file
// and signature: median wall time of each as a whole process (file reading
// included), the time of the verify_release call alone (the app has the
// payload in memory already), and the peak resident memory of each.
//
//   verify_bench <payload> <signature-file> <public-key-file> <version> [rounds]
//   verify_bench --once <payload> <signature-file> <public-key-file> <version>
#include "update/release/minisign.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sodium.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The whole file in one exactly sized buffer, as the download hands it over.
bool read_whole(const char* path, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
    // O_CLOEXEC keeps this descriptor from leaking into a program started by exec.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The comma expression closes the descriptor and still yields false, so a failure after the
    // open does not leak it.
    if (fstat(fd, &st) != 0)
        return close(fd), false;
    size = static_cast<std::size_t>(st.st_size);
    // An empty file still gets a one-byte buffer, so data is non-null on success while size stays
    // 0.
    data.reset(new std::uint8_t[size ? size : 1]);
    std::size_t done = 0;
    // read may deliver less than asked, so each pass continues at the offset reached. A return of
    // 0 before size bytes means the file became shorter after fstat, and counts as a failure just
    // as an error does.
    while (done < size) {
        const auto n = read(fd, data.get() + done, size - done);
        if (n <= 0)
            return close(fd), false;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return true;
}

// Gives the file's bytes as padded standard base64, or an empty string when the file cannot be
// read.
std::string base64_of_file(const char* path) {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (!read_whole(path, data, size))
        return {};
    // The encoded length includes the terminating NUL that sodium writes, which pop_back then
    // removes: 3 bytes need 5 characters here and leave a string of 4.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data.get(), size, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// The body of the --once child process. Standard output carries nothing but the seconds, because
// the parent parses it as a number; messages go to standard error. The exit code is 0 for a valid
// signature, 1 for a rejected one and 2 for an unreadable payload.
int verify_once(const char* payload_path, const char* sig_path, const char* key_path,
                const char* version) {
    const std::string sig = base64_of_file(sig_path);
    const std::string key = base64_of_file(key_path);
    std::unique_ptr<std::uint8_t[]> payload;
    std::size_t size = 0;
    if (!read_whole(payload_path, payload, size)) {
        std::fprintf(stderr, "cannot read %s\n", payload_path);
        return 2;
    }
    // The clock starts once all the files are in memory and encoded, so that only the call itself
    // is timed.
    const auto start = std::chrono::steady_clock::now();
    const auto ok = vh::verify_release(std::span<const std::uint8_t>(payload.get(), size), sig, key,
                                       version, false);
    const double call =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", call);
    if (!ok) {
        std::fprintf(stderr, "verify_release: %s\n", ok.error().c_str());
        return 1;
    }
    return 0;
}

// The result of one child process. A status of -1 means that none was started, which main treats
// like any other non-zero status.
struct Run {
    double seconds = 0;
    std::string output;
    long maxrss_kib = 0;
    int status = -1;
};

Run run(const std::vector<std::string>& argv) {
    // These pointers borrow the strings in argv, which must stay unchanged until execvp; the list
    // has to end in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    // Starting before fork counts process creation and program loading for both contenders alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be flushed twice. 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    // The parent must drop its own write end first, or the read loop below would never see the end
    // of the output.
    close(out[1]);
    Run r;
    char buf[256];
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.output.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the resource usage of this child alone, where RUSAGE_CHILDREN would give the
    // largest of all children so far.
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxrss_kib = usage.ru_maxrss;
    // A death by signal is folded into the same number as the shell does it: signal 9 becomes 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty. An even count
// averages the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0)
        return 2;
    // Tested before the usage check, since this is how the processes started below enter the same
    // program.
    if (argc == 6 && std::strcmp(argv[1], "--once") == 0)
        return verify_once(argv[2], argv[3], argv[4], argv[5]);
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <payload> <signature-file> <public-key-file> <version> "
                     "[rounds]\n",
                     argv[0]);
        return 2;
    }
    // Text that is not a number makes atoi give 0, which is raised to 1, so the medians always
    // have at least one value.
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    struct stat st {};
    stat(argv[1], &st);
    const double payload_mib = static_cast<double>(st.st_size) / (1024.0 * 1024.0);

    // The path contains a slash, so execvp takes it as it is, and the forked child resolves it to
    // this same executable. The plain name minisign below is searched for in PATH.
    const std::vector<std::string> ours = {"/proc/self/exe", "--once", argv[1],
                                           argv[2],          argv[3],  argv[4]};
    const std::vector<std::string> baseline = {"minisign", "-V",    "-q", "-m",   argv[1],
                                               "-x",       argv[2], "-p", argv[3]};
    // Warm the page cache so both read the file from memory.
    run(baseline);

    std::vector<double> our_times, base_times, call_times;
    long our_rss = 0, base_rss = 0;
    std::printf("round  verify process  (verify_release call)  minisign -V\n");
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so neither always runs on a warmer machine.
        Run a, b;
        if (i % 2) {
            b = run(baseline);
            a = run(ours);
        } else {
            a = run(ours);
            b = run(baseline);
        }
        // One failed run ends the benchmark, because the time of a failed check says nothing about
        // a successful one. A status of 127 here usually means that the program was not found.
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "a verification failed (ours %d, minisign %d)\n", a.status,
                         b.status);
            return 1;
        }
        our_times.push_back(a.seconds);
        call_times.push_back(std::atof(a.output.c_str()));
        base_times.push_back(b.seconds);
        // Memory keeps the worst round, while times are reduced to a median later.
        our_rss = std::max(our_rss, a.maxrss_kib);
        base_rss = std::max(base_rss, b.maxrss_kib);
        std::printf("%5d  %12.3f s  (%17.3f s)  %9.3f s\n", i + 1, a.seconds, call_times.back(),
                    b.seconds);
    }
    const double ours_median = median(our_times), base_median = median(base_times);
    const double call_median = median(call_times);
    const double ratio = ours_median / base_median;
    const double call_ratio = call_median / base_median;
    const double our_peak = static_cast<double>(our_rss) / 1024.0;
    const double base_peak = static_cast<double>(base_rss) / 1024.0;
    std::printf("payload            %.1f MiB\n", payload_mib);
    std::printf("median time        process %.3f s, verify_release call %.3f s, "
                "minisign -V %.3f s\n",
                ours_median, call_median, base_median);
    std::printf("time ratio         call / minisign -V %.3f (goal <= 1.1): %s\n", call_ratio,
                call_ratio <= 1.1 ? "met" : "MISSED");
    std::printf("                   process / minisign -V %.3f (reading the payload into "
                "memory included)\n",
                ratio);
    std::printf("peak memory        verify_release %.1f MiB, minisign -V %.1f MiB\n", our_peak,
                base_peak);
    // The payload is held whole in memory, so its size is taken off first: a peak of 112 MiB for a
    // 100 MiB payload leaves 12 and meets the goal. A missed goal changes only the printed word,
    // not the exit status.
    std::printf("over payload       %.1f MiB (goal <= 16 MiB): %s\n", our_peak - payload_mib,
                our_peak - payload_mib <= 16 ? "met" : "MISSED");
    return 0;
}
