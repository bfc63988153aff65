// A writer killed at many points leaves a volume that fsck.fat finds at worst
// with lost clusters, and every file whose close completed reads back whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fat_fixture.h"

using namespace fattest;

namespace {

long g_writes_before_kill = -1;
int g_log_fd = -1;

// The image driver, killed without warning just before a chosen write.
void killing_driver(FX_MEDIA* m) {
    if ((m->fx_media_driver_request == FX_DRIVER_WRITE || m->fx_media_driver_request == FX_DRIVER_BOOT_WRITE) &&
        g_writes_before_kill-- == 0)
        raise(SIGKILL);
    sim::image_disk_driver(m);
}

void note(const std::string& line) {
    std::string l = line + "\n";
    if (write(g_log_fd, l.data(), l.size()) != ssize_t(l.size())) _exit(3);
}

std::string name_of(int i) { return "Crash test file " + std::to_string(i) + ".bin"; }
size_t size_of(int i) { return size_t(700 + (i * 1237) % 5000); }

// The writer: creates, appends, renames and deletes, logging each completed step.
[[noreturn]] void writer(const std::string& image) {
    sim::ImageDisk disk;
    disk.path = image;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(4096);
    if (fx_media_open(&media, "SD CARD", killing_driver, &disk, cache.data(), cache.size())) _exit(2);
    for (int i = 0; i < 12; ++i) {
        std::string n = name_of(i);
        auto data = pattern(size_of(i), unsigned(i));
        note("B " + n);
        FX_FILE f{};
        fx_file_create(&media, n.c_str());
        fx_file_open(&media, &f, n.c_str(), FX_OPEN_FOR_WRITE);
        fx_file_write(&f, data.data(), data.size() / 2);
        fx_file_write(&f, data.data() + data.size() / 2, data.size() - data.size() / 2);
        if (fx_file_close(&f) == FX_SUCCESS) note("C " + n + "|" + std::to_string(i));
        if (i % 3 == 1) {
            std::string from = name_of(i - 1), to = "renamed " + std::to_string(i - 1);
            note("B " + from + "|" + to);
            if (fx_file_rename(&media, from.c_str(), to.c_str()) == FX_SUCCESS) note("R " + from + "|" + to);
        }
        if (i % 4 == 3) {
            std::string gone = name_of(i - 1);
            note("B " + gone);
            if (fx_file_delete(&media, gone.c_str()) == FX_SUCCESS) note("D " + gone);
        }
    }
    fx_media_close(&media);
    _exit(0);
}

std::string run(const std::string& cmd, int* status) {
    FILE* p = popen(("PATH=$PATH:/usr/sbin " + cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = p ? pclose(p) : -1;
    return out;
}

}  // namespace

TEST(FatCrash, KilledWriterLeavesASoundVolume) {
    int st = -1;
    run("command -v fsck.fat || test -x /usr/sbin/fsck.fat", &st);
    if (st != 0) GTEST_SKIP() << "dosfstools not installed";
    char tmpl[] = "/tmp/fat_crash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, image = dir + "/card.img", log = dir + "/log";
    int survived = 0;
    for (long kill_at = 0; kill_at < 400; kill_at += 3) {
        SCOPED_TRACE("killed before write " + std::to_string(kill_at));
        ASSERT_EQ(sim::image_create(image, fat16_layout()), FX_SUCCESS);
        g_log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ASSERT_GE(g_log_fd, 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            g_writes_before_kill = kill_at;
            writer(image);
        }
        int wst = 0;
        waitpid(pid, &wst, 0);
        close(g_log_fd);
        if (WIFEXITED(wst)) {
            ASSERT_EQ(WEXITSTATUS(wst), 0);
            ++survived;
        }

        // Replay the log: what must be on the card, and what was in flight.
        std::map<std::string, int> expect;
        std::string line, in_flight;
        std::ifstream in(log);
        while (std::getline(in, line)) {
            std::string rest = line.substr(2);
            size_t bar = rest.find('|');
            if (line[0] == 'B') {
                in_flight = rest;
            } else if (line[0] == 'C') {
                expect[rest.substr(0, bar)] = std::stoi(rest.substr(bar + 1));
                in_flight.clear();
            } else if (line[0] == 'R') {
                expect[rest.substr(bar + 1)] = expect[rest.substr(0, bar)];
                expect.erase(rest.substr(0, bar));
                in_flight.clear();
            } else if (line[0] == 'D') {
                expect.erase(rest);
                in_flight.clear();
            }
        }

        run("dd if=" + image + " of=" + dir + "/part.img bs=512 skip=63 status=none", &st);
        std::string out = run("fsck.fat -n " + dir + "/part.img", &st);
        std::istringstream lines(out);
        while (std::getline(lines, line)) {
            bool benign = line.rfind("fsck.fat", 0) == 0 || line.find("Checking") != std::string::npos ||
                          line.find("unused cluster") != std::string::npos || line.find("files,") != std::string::npos ||
                          line.find("Leaving filesystem unchanged") != std::string::npos ||
                          line.find("Perform changes") != std::string::npos || line.empty() ||
                          // The second FAT copy lagging the first, which fsck.fat then uses.
                          line.find("FATs differ but appear to be intact") != std::string::npos ||
                          line.find("Using first FAT") != std::string::npos;
            EXPECT_TRUE(benign) << out;
        }

        Card reader(fat16_layout());
        sim::ImageDisk disk;
        disk.path = image;
        ASSERT_EQ(fx_media_open(&reader.media, "SD CARD", sim::image_disk_driver, &disk, reader.cache.data(),
                                reader.cache.size()),
                  FX_SUCCESS);
        for (const auto& [name, seed] : expect) {
            if (in_flight.find(name) != std::string::npos) continue;
            SCOPED_TRACE(name);
            EXPECT_EQ(reader.get(name), pattern(size_of(seed), unsigned(seed)));
        }
        ASSERT_EQ(reader.close(), FX_SUCCESS);
    }
    EXPECT_GT(survived, 0);  // the kill points cover the whole run
    run("rm -rf " + dir, &st);
}
