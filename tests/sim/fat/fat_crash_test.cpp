// A writer killed at many points leaves a volume that fsck.fat finds at worst
// with lost clusters, and every file whose close completed reads back whole;
// after many kills on one card, a single clean mount leaves it fsck-clean.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/fat_fixture.h"

using namespace fattest;

namespace {

// Forks a child that works on a card image and dies by SIGKILL at a counted write, while a log
// outside the image records each step begun and completed. The parent replays that log to learn
// which files must be whole, cuts the partition out for fsck.fat, then mounts the image itself and
// compares contents. One test takes a fresh card for each kill point, the other runs 50 cycles on
// the same card. g_log_fd is opened before the fork so that the child inherits it;
// g_writes_before_kill is set in the child alone.
long g_writes_before_kill = -1;
int g_log_fd = -1;

// The image driver, killed without warning just before a chosen write.
void killing_driver(FX_MEDIA* m) {
    // The counter moves on write requests only, because the left side is tested first. 0 kills
    // before the first write and 2 lets two through; the chosen request never reaches the image. A
    // request may carry several sectors, so requests are counted, not sectors. Starting from -1
    // the counter never meets 0.
    if ((m->fx_media_driver_request == FX_DRIVER_WRITE || m->fx_media_driver_request == FX_DRIVER_BOOT_WRITE) &&
        g_writes_before_kill-- == 0)
        raise(SIGKILL);
    sim::image_disk_driver(m);
}

// Writes the line with one direct call and no stdio buffer, so a line already noted outlives the
// kill. A short write ends the child with status 3, which the parent reports as a failure.
void note(const std::string& line) {
    std::string l = line + "\n";
    if (write(g_log_fd, l.data(), l.size()) != ssize_t(l.size())) _exit(3);
}

std::string name_of(int i) { return "Crash test file " + std::to_string(i) + ".bin"; }
// Gives 700 to 5699 bytes from the number alone, so the parent can rebuild a file's contents from
// the seed in the log: 0 gives 700, 1 gives 1937 and 5 gives 1885.
size_t size_of(int i) { return size_t(700 + (i * 1237) % 5000); }

// The writer: creates, appends, renames and deletes, logging each completed step.
[[noreturn]] void writer(const std::string& image) {
    // The child leaves through _exit or the kill, never by returning into the test framework it
    // was forked from.
    sim::ImageDisk disk;
    disk.path = image;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(4096);
    if (fx_media_open(&media, "SD CARD", killing_driver, &disk, cache.data(), cache.size())) _exit(2);
    for (int i = 0; i < 12; ++i) {
        std::string n = name_of(i);
        auto data = pattern(size_of(i), unsigned(i));
        // B goes out before the first change to the card and the closing letter after the step has
        // succeeded. A kill in between therefore leaves a B without its partner, which the replay
        // takes as in flight.
        note("B " + n);
        FX_FILE f{};
        fx_file_create(&media, n.c_str());
        fx_file_open(&media, &f, n.c_str(), FX_OPEN_FOR_WRITE);
        fx_file_write(&f, data.data(), data.size() / 2);
        // The second half takes the odd byte: 1937 bytes go out as 968 and 969.
        fx_file_write(&f, data.data() + data.size() / 2, data.size() - data.size() / 2);
        // Only the close decides whether the file counts as complete; the number behind the bar is
        // the seed of its contents.
        if (fx_file_close(&f) == FX_SUCCESS) note("C " + n + "|" + std::to_string(i));
        if (i % 3 == 1) {
            std::string from = name_of(i - 1), to = "renamed " + std::to_string(i - 1);
            note("B " + from + "|" + to);
            if (fx_file_rename(&media, from.c_str(), to.c_str()) == FX_SUCCESS) note("R " + from + "|" + to);
        }
        // Files 2 and 10 are deleted at i = 3 and 11. At i = 7 the branch above has just renamed
        // file 6, so the delete does not find it and no D line follows.
        if (i % 4 == 3) {
            std::string gone = name_of(i - 1);
            note("B " + gone);
            if (fx_file_delete(&media, gone.c_str()) == FX_SUCCESS) note("D " + gone);
        }
    }
    fx_media_close(&media);
    _exit(0);
}

// Returns the command's output and sets *status to the raw wait status, where 0 means a clean
// exit, or to -1 when the shell could not be started. The added path lets fsck.fat be found by
// users without /usr/sbin in theirs.
std::string run(const std::string& cmd, int* status) {
    FILE* p = popen(("PATH=$PATH:/usr/sbin " + cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = p ? pclose(p) : -1;
    return out;
}

bool have_fsck() {
    int st = -1;
    run("command -v fsck.fat || test -x /usr/sbin/fsck.fat", &st);
    return st == 0;
}

// mkdtemp fills in the six X in place, so the pattern is taken by value as a writable copy.
bool make_temp_dir(std::string pattern, std::string* dir) {
    if (!mkdtemp(pattern.data())) return false;
    *dir = pattern;
    return true;
}

}  // namespace

TEST(FatCrash, KilledWriterLeavesASoundVolume) {
    if (!have_fsck()) GTEST_SKIP() << "dosfstools not installed";
    int st = -1;
    std::string dir;
    ASSERT_TRUE(make_temp_dir("/tmp/fat_crash_XXXXXX", &dir));
    const std::string image = dir + "/card.img", log = dir + "/log";
    int survived = 0;
    // Every write in turn: a set of directory slots split over two sectors
    // failed at only one of them. Past the run's last write nothing changes.
    for (long kill_at = 0; kill_at < 400 && survived == 0; ++kill_at) {
        SCOPED_TRACE("killed before write " + std::to_string(kill_at));
        // Each kill point gets a new image, and O_TRUNC below a new log, so no round sees
        // another's leftovers.
        ASSERT_EQ(sim::image_create(image, fat16_layout()), FX_SUCCESS);
        g_log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ASSERT_GE(g_log_fd, 0);
        // Empties the stdio buffers so that the child does not start with a copy of pending
        // output.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            g_writes_before_kill = kill_at;
            writer(image);
        }
        int wst = 0;
        waitpid(pid, &wst, 0);
        close(g_log_fd);
        // A normal exit means the kill point lay past the last write. The status must be 0, since
        // 2 and 3 are the child's own failures. The loop ends after this round, whose checks still
        // run on the finished card.
        if (WIFEXITED(wst)) {
            ASSERT_EQ(WEXITSTATUS(wst), 0);
            ++survived;
        }

        // Replay the log: what must be on the card, and what was in flight.
        std::map<std::string, int> expect;
        std::string line, in_flight;
        std::ifstream in(log);
        while (std::getline(in, line)) {
            // Skips the letter and the blank. "C Crash test file 1.bin|1" becomes the expectation
            // that this name holds pattern 1; for D there is no bar and the whole rest is the
            // name.
            std::string rest = line.substr(2);
            size_t bar = rest.find('|');
            if (line[0] == 'B') {
                in_flight = rest;
            } else if (line[0] == 'C') {
                expect[rest.substr(0, bar)] = std::stoi(rest.substr(bar + 1));
                in_flight.clear();
            } else if (line[0] == 'R') {
                // A rename keeps the contents, so the seed moves to the new name before the old
                // one goes.
                expect[rest.substr(bar + 1)] = expect[rest.substr(0, bar)];
                expect.erase(rest.substr(0, bar));
                in_flight.clear();
            } else if (line[0] == 'D') {
                expect.erase(rest);
                in_flight.clear();
            }
        }

        // Drops the first 63 sectors, 63 * 512 = 32256 bytes, because fsck.fat wants a file that
        // begins with the partition's boot sector.
        run("dd if=" + image + " of=" + dir + "/part.img bs=512 skip=63 status=none", &st);
        // With -n nothing is repaired. The exit status is not tested here, as lost clusters alone
        // may make it non-zero; the lines of output decide, and one that matches nothing on the
        // list fails.
        std::string out = run("fsck.fat -n " + dir + "/part.img", &st);
        std::istringstream lines(out);
        while (std::getline(lines, line)) {
            bool benign = line.rfind("fsck.fat", 0) == 0 || line.find("Checking") != std::string::npos ||
                          line.find("unused cluster") != std::string::npos ||
                          line.find("files,") != std::string::npos ||
                          line.find("Leaving filesystem unchanged") != std::string::npos ||
                          line.find("Perform changes") != std::string::npos || line.empty() ||
                          // The second FAT copy lagging the first, which fsck.fat then uses.
                          line.find("FATs differ but appear to be intact") != std::string::npos ||
                          line.find("Using first FAT") != std::string::npos;
            EXPECT_TRUE(benign) << out;
        }

        // Only the media, the cache and the reading helpers of this Card are used; the sectors
        // come from the image file through the disk given to the mount.
        Card reader(fat16_layout());
        sim::ImageDisk disk;
        disk.path = image;
        ASSERT_EQ(fx_media_open(&reader.media, "SD CARD", sim::image_disk_driver, &disk, reader.cache.data(),
                                reader.cache.size()),
                  FX_SUCCESS);
        for (const auto& [name, seed] : expect) {
            // The step cut short may have left its file in the old or the new state. For a rename
            // in_flight holds both names, so the search finds either.
            if (in_flight.find(name) != std::string::npos) continue;
            SCOPED_TRACE(name);
            EXPECT_EQ(reader.get(name), pattern(size_of(seed), unsigned(seed)));
        }
        ASSERT_EQ(reader.close(), FX_SUCCESS);
    }
    EXPECT_GT(survived, 0);  // the kill points cover the whole run
    run("rm -rf " + dir, &st);
}

namespace {

constexpr size_t kAppend = 600;
const char* kLogName = "card log file.bin";

// The cycle number in the name keeps cycles from meeting each other's files.
std::string iter_name(int iter, int k) {
    return "SUB\\iter " + std::to_string(iter) + " file " + std::to_string(k) + ".bin";
}
// With k from 0 to 3 no two cycles share a seed: cycle 2 ends at 111 and cycle 3 begins at 112.
unsigned iter_seed(int iter, int k) { return unsigned(100 + iter * 4 + k); }

// One power cycle's work on a card others have already cut short: appends
// to a long-lived file, then creates, renames and deletes its own files.
[[noreturn]] void cycle_writer(const std::string& image, int iter) {
    sim::ImageDisk disk;
    disk.path = image;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(4096);
    if (fx_media_open(&media, "SD CARD", killing_driver, &disk, cache.data(), cache.size())) _exit(2);
    // The result is ignored because SUB normally exists from an earlier cycle.
    fx_directory_create(&media, "SUB");
    FX_FILE f{};
    if (fx_file_open(&media, &f, kLogName, FX_OPEN_FOR_WRITE) != FX_SUCCESS) {
        fx_file_create(&media, kLogName);
        if (fx_file_open(&media, &f, kLogName, FX_OPEN_FOR_WRITE) != FX_SUCCESS) _exit(4);
    }
    // The append starts from the size found on the card, not from the log, because an earlier cut
    // append may or may not have counted. Taking the tail of one long pattern keeps the whole file
    // equal to pattern(size, 99), whatever number of appends built it.
    size_t len = f.fx_file_size;
    auto whole = pattern(len + kAppend, 99);
    note("a");
    fx_file_relative_seek(&f, 0, FX_SEEK_END);
    fx_file_write(&f, whole.data() + len, kAppend);
    // Logs the total length, so the replay needs only the latest A line.
    if (fx_file_close(&f) == FX_SUCCESS) note("A " + std::to_string(len + kAppend));
    for (int k = 0; k < 4; ++k) {
        std::string n = iter_name(iter, k);
        auto data = pattern(size_of(int(iter_seed(iter, k))), iter_seed(iter, k));
        note("B " + n);
        fx_file_create(&media, n.c_str());
        fx_file_open(&media, &f, n.c_str(), FX_OPEN_FOR_WRITE);
        fx_file_write(&f, data.data(), data.size());
        if (fx_file_close(&f) == FX_SUCCESS) note("C " + n + "|" + std::to_string(iter_seed(iter, k)));
    }
    std::string from = iter_name(iter, 0), to = "SUB\\iter " + std::to_string(iter) + " renamed";
    note("B " + from + "|" + to);
    if (fx_file_rename(&media, from.c_str(), to.c_str()) == FX_SUCCESS) note("R " + from + "|" + to);
    std::string gone = iter_name(iter, 1);
    note("B " + gone);
    if (fx_file_delete(&media, gone.c_str()) == FX_SUCCESS) note("D " + gone);
    fx_media_close(&media);
    _exit(0);
}

}  // namespace

TEST(FatCrash, RepeatedKillsThenOneMountLeaveACleanCard) {
    if (!have_fsck()) GTEST_SKIP() << "dosfstools not installed";
    int st = -1;
    std::string dir;
    ASSERT_TRUE(make_temp_dir("/tmp/fat_kills_XXXXXX", &dir));
    const std::string image = dir + "/card.img", log = dir + "/log";
    ASSERT_EQ(sim::image_create(image, fat16_layout()), FX_SUCCESS);
    g_log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(g_log_fd, 0);
    int kills = 0;
    for (int iter = 0; iter < 50; ++iter) {
        // Marks the start of a cycle, which tells the replay that a step still open at this point
        // was cut short.
        note("I");
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // 13 and 55 have no common factor, so the 50 cycles get 50 different kill points from
            // 0 to 54: 0, 13, 26, 39, 52, 10 and so on.
            g_writes_before_kill = (iter * 13) % 55;  // the mount's own repair among them
            cycle_writer(image, iter);
        }
        int wst = 0;
        waitpid(pid, &wst, 0);
        if (WIFSIGNALED(wst))
            ++kills;
        else
            ASSERT_EQ(WEXITSTATUS(wst), 0) << "cycle " << iter;
    }
    close(g_log_fd);
    // Cycles with fewer writes than their kill point finish normally; this makes sure that enough
    // of them were really cut.
    EXPECT_GE(kills, 30);

    // What every cycle's completed steps leave; a step cut short leaves its
    // names undecided.
    std::map<std::string, int> expect;
    std::set<std::string> undecided;
    size_t log_len = 0;
    bool append_cut = false, append_open = false;
    std::string line, in_flight;
    std::ifstream in(log);
    while (std::getline(in, line)) {
        std::string rest = line.size() > 2 ? line.substr(2) : "";
        size_t bar = rest.find('|');
        switch (line[0]) {
            case 'I':
                // An undecided name stays so to the end, which loses little because later cycles
                // use other names.
                if (!in_flight.empty()) undecided.insert(in_flight);
                in_flight.clear();
                if (append_open) append_cut = true;
                append_open = false;
                break;
            case 'a': append_open = true; break;
            case 'A':
                log_len = std::stoul(rest);
                // A completed append settles earlier doubt, since its length was measured on the
                // card itself.
                append_open = append_cut = false;
                break;
            case 'B': in_flight = rest; break;
            case 'C':
                expect[rest.substr(0, bar)] = std::stoi(rest.substr(bar + 1));
                in_flight.clear();
                break;
            case 'R':
                expect[rest.substr(bar + 1)] = expect[rest.substr(0, bar)];
                expect.erase(rest.substr(0, bar));
                in_flight.clear();
                break;
            case 'D':
                expect.erase(rest);
                in_flight.clear();
                break;
        }
    }
    if (!in_flight.empty()) undecided.insert(in_flight);
    append_cut = append_cut || append_open;

    // One clean start, then the card is as fsck.fat wants it.
    {
        Card once(fat16_layout());
        sim::ImageDisk disk;
        disk.path = image;
        ASSERT_EQ(
            fx_media_open(&once.media, "SD CARD", sim::image_disk_driver, &disk, once.cache.data(), once.cache.size()),
            FX_SUCCESS);
        ASSERT_EQ(once.close(), FX_SUCCESS);
    }
    run("dd if=" + image + " of=" + dir + "/part.img bs=512 skip=63 status=none", &st);
    std::string out = run("fsck.fat -n " + dir + "/part.img", &st);
    // Stricter than after a single kill: the status must be 0 and the output may hold only the
    // banner and the file count.
    EXPECT_EQ(st, 0) << out;
    std::istringstream lines(out);
    while (std::getline(lines, line))
        EXPECT_TRUE(line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos) << out;

    Card reader(fat16_layout());
    sim::ImageDisk disk;
    disk.path = image;
    ASSERT_EQ(fx_media_open(&reader.media, "SD CARD", sim::image_disk_driver, &disk, reader.cache.data(),
                            reader.cache.size()),
              FX_SUCCESS);
    for (const auto& [name, seed] : expect) {
        bool cut = false;
        for (const auto& u : undecided) cut = cut || u.find(name) != std::string::npos;
        if (cut) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(reader.get(name), pattern(size_of(seed), unsigned(seed)));
    }
    auto log_data = reader.get(kLogName);
    // A cut append may have reached the card in full without its A line. With 3000 logged, both
    // 3000 and 3600 pass; any other size fails.
    if (append_cut && log_data.size() == log_len + kAppend) log_len += kAppend;
    EXPECT_EQ(log_data.size(), log_len);
    EXPECT_TRUE(log_data == pattern(log_data.size(), 99));
    ASSERT_EQ(reader.close(), FX_SUCCESS);
    run("rm -rf " + dir, &st);
}
