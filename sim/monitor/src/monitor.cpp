// The boot-monitor substitute's services, bound by code through the entry
// function that the entry word points at.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "hw/board.h"
#include "hw/monitor.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "key_store.h"
#include "sim_bus.h"
#include "sim_can.h"
#include "sim_host.h"
#include "sim_host_link.h"
#include "sim_host_terminal.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "tfs.h"
#include "tx_api.h"
#include "uart_console.h"

namespace sim::monitor {

namespace {

constexpr int kClients = 8;
// What a TCP console keeps of its output until a client connects.
constexpr size_t kConsoleBacklogBytes = 8192;
using mon::Service;

// Reading this word gives the bus address of entry(), through which the firmware fetches the other
// services.
class EntryWord : public BusDevice {
public:
    uint32_t bus_read(uint32_t, unsigned) override;
    void bus_write(uint32_t, unsigned, uint32_t) override { sim::fault("write to the monitor entry word"); }
};

// The byte behind the restart-reason register. It holds no value itself: reads and writes go to
// Monitor::scratch, and each write is saved to the state file so that the value outlives the
// process.
class ScratchByte : public BusDevice {
public:
    uint32_t bus_read(uint32_t, unsigned) override;
    void bus_write(uint32_t, unsigned, uint32_t value) override;
};

// Everything that lasts from one power_on to the next power_off, reached through M(). The bus
// devices are members, so the bus holds pointers into this object and power_off must unmap them
// before it is destroyed.
struct Monitor {
    Settings settings;
    std::unique_ptr<Tfs> flash, vol;
    std::map<std::string, std::string> env;
    uint8_t scratch = 0;
    End end = End::Running;
    int end_value = 0;
    tfs_time_fn time_source = nullptr;
    tfs_time_format_fn time_format = nullptr;
    tfs_compress_fn compress = nullptr;
    tfs_decompress_fn decompress = nullptr;
    // Tables added by the firmware, kept as pointers and not copied, so each must stay in place.
    // An entry with a null name ends a table.
    std::vector<monCommand*> commands;
    std::map<int, Service> overrides;
    mon_output_fn redirect = nullptr;
    std::string version = std::string(__DATE__) + " " + __TIME__ + " signfw board monitor";
    std::string qnv = "Version 1.0 (simulated board)";
    int address = 1;
    int temperature = 25;
    // Board time is this base plus the whole simulated seconds since clock_base_ns, so the two
    // must be set together.
    time_t clock_base = 0;
    uint64_t clock_base_ns = 0;
    uint32_t pio[4] = {};
    std::deque<CanFrame> can_sent;  // the newest kSentCanFramesKept
    uint64_t can_sent_count = 0;
    std::deque<CanFrame> can_rx;
    std::string fpga_name;
    // Goes up with each successful file change. It starts at 1 while the seen values start at 0,
    // so a client's first s_tfschange call reports a change.
    uint64_t generation = 1;
    uint64_t seen[kClients] = {};
    bool watchdog_on = false;
    uint64_t last_kick_ns = 0;
    EventId watchdog_event = 0;
    EntryWord entry_word;
    ScratchByte scratch_dev;
    ByteRegisters board_control{hw::board::kCs3Control, 2};
    // UART 0 while "idev -d0 console" has moved the console there; -1 is the
    // console of the settings (which stands for UART 1, its normal place).
    int console_uart = -1;
};

std::unique_ptr<Monitor> g_mon;
EndHook g_end_hook;
std::function<bool(const std::string&, const std::vector<uint8_t>&)> g_fpga_loader;
std::function<void(char)> g_sink;
// The console on a pseudo-terminal or a 127.0.0.1 TCP port ("pty", "tcp:PORT").
std::unique_ptr<sim::HostLink> g_console_link;
std::string g_console_error;
std::mutex g_input_m;
std::deque<char> g_input;
// Whether the firmware reads the host console's input, and whether the last
// byte typed there was a CR (its LF then ends no second line).
std::atomic<bool> g_host_input_read{false};
std::atomic<bool> g_input_after_cr{false};

// Straight to the host's console endpoint, whatever the console is joined
// to on the board.
void say_on_host_console(const std::string& text) {
    for (char c : text) {
        if (g_console_link)
            g_console_link->send(uint8_t(c));
        else if (g_mon && g_mon->settings.console == "stdio")
            sim::write_host_terminal(uint8_t(c));
    }
}
int g_stop_code = 0;

Monitor& M() {
    if (!g_mon) sim::fault("boot monitor used before power-on");
    return *g_mon;
}

std::string path(const char* leaf) { return sim::data_dir() + "/" + leaf; }

void write_atomically(const std::string& file, const std::string& text) {
    std::string tmp = file + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename puts the new
        // text in place of the old.
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << text;
    }
    std::rename(tmp.c_str(), file.c_str());
}

// Keeps an environment entry on one line of its file: a newline becomes a backslash and an n, and
// a backslash is doubled so that unescape can tell the two apart.
std::string escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\')
            o += "\\\\";
        else if (c == '\n')
            o += "\\n";
        else
            o += c;
    }
    return o;
}
std::string unescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size())
            o += s[++i] == 'n' ? '\n' : s[i];
        else
            o += s[i];
    }
    return o;
}

void save_state() {
    Monitor& m = M();
    std::ostringstream o;
    o << "scratch " << int(m.scratch) << "\nend " << int(m.end) << "\nvalue " << m.end_value << "\n";
    write_atomically(path("monitor.state"), o.str());
}
void save_env() {
    std::string t;
    for (auto& [k, v] : M().env) t += escape(k) + "=" + escape(v) + "\n";
    write_atomically(path("monitor.env"), t);
}
void load() {
    Monitor& m = M();
    std::ifstream s(path("monitor.state"));
    std::string key;
    long v;
    while (s >> key >> v) {
        if (key == "scratch") m.scratch = uint8_t(v);
        if (key == "end") m.end = End(v);
        if (key == "value") m.end_value = int(v);
    }
    std::ifstream e(path("monitor.env"));
    std::string line;
    while (std::getline(e, line)) {
        // Splits at the first '=', so a value may hold more of them: "A=b=c" loads as A with the
        // value "b=c". A name may not, which s_setenv enforces.
        size_t eq = line.find('=');
        if (eq != std::string::npos) m.env[unescape(line.substr(0, eq))] = unescape(line.substr(eq + 1));
    }
}

// Picks one destination for each character. A redirect wins over the others, then comes UART 0
// when the console was moved there, then the sink, the host link and last the host terminal. With
// none of them the character is dropped.
void output(char c) {
    Monitor& m = M();
    if (m.console_uart >= 0 && !m.redirect) {
        uart_console_put(m.console_uart, c);
    } else if (m.redirect) {
        m.redirect(c);
    } else if (g_sink) {
        g_sink(c);
    } else if (g_console_link) {
        g_console_link->send(uint8_t(c));
    } else if (m.settings.console == "stdio") {
        sim::write_host_terminal(uint8_t(c));
    }
}

// True only where the caller may block: a ThreadX thread is current and no interrupt is being
// served. s_getchar and end_run use it to choose between waiting and leaving at once.
bool in_thread() { return tx_thread_identify() != nullptr && !sim::in_interrupt_context(); }

// Records how the run ends and what the host does next.
void record_end(End how, int value) {
    Monitor& m = M();
    m.end = how;
    m.end_value = value;
    // Saved before the hook runs and before any stop is asked for, so the file already tells how
    // the run ended.
    save_state();
    if (g_end_hook) g_end_hook(how, value);
    // However the run ends (a restart, the watchdog, or the application
    // handing back to the monitor after a reset command or a supply failure),
    // the monitor starts the application again: only the host stops the board.
    g_stop_code = kStopRestart;
}

// Ends the firmware's run: never returns to the caller.
[[noreturn]] void end_run(End how, int value) {
    record_end(how, value);
    if (in_thread()) {
        sim::request_stop(g_stop_code);
        // Suspending in a loop keeps the promise not to return, even if something resumes this
        // thread before the stop takes effect.
        for (;;) tx_thread_suspend(tx_thread_identify());
    }
    // Before any thread runs there is no kernel to stop cleanly.
    restart_if_asked();
    std::_Exit(0);
}

void schedule_watchdog();
// Kicks do not move the pending event; when it fires, the check looks at the latest kick and sets
// a new event if that is recent. With a period of 1000 ns, armed at 0 and kicked at 700, it fires
// at 1000, finds 300 ns gone and moves to 1700.
void watchdog_check() {
    Monitor& m = M();
    // Cleared first, since schedule_watchdog does nothing while an event is pending.
    m.watchdog_event = 0;
    if (!m.watchdog_on) return;
    if (sim::now_ns() - m.last_kick_ns >= m.settings.watchdog_period_ns) {
        record_end(End::Watchdog, 0);
        sim::request_stop(g_stop_code);
        return;
    }
    schedule_watchdog();
}
void schedule_watchdog() {
    Monitor& m = M();
    if (!sim::kernel_running() || m.watchdog_event) return;
    m.watchdog_event = sim::schedule_at(m.last_kick_ns + m.settings.watchdog_period_ns, watchdog_check);
}

// Null letters mean no flags. One unknown letter rejects the whole string, and out may then hold
// the bits of the letters before it, so a caller must test the result first.
int parse_flags(const char* letters, uint32_t& out) {
    out = 0;
    for (const char* p = letters ? letters : ""; *p; p++) {
        bool known = false;
        for (auto& f : tfs::kFlagLetters)
            if (f.letter == *p) {
                out |= f.bit;
                known = true;
            }
        if (!known) return mon::kTfsBadArg;
    }
    return mon::kTfsOk;
}

// Flash is searched before the volatile store, so a name present in both gives the flash file. The
// result is null when neither has it.
tfshdr* find_any(const char* name) {
    Monitor& m = M();
    if (!name) return nullptr;
    if (tfshdr* h = m.flash->find(name)) return h;
    return m.vol->find(name);
}

// Whole content of a file, unpacked, at most max bytes.
int read_whole(tfshdr* h, long max, std::vector<uint8_t>& out) { return Tfs::read(h, max, M().decompress, out); }

// memcpy's pointers must not be null even for no bytes.
void copy_out(void* to, const std::vector<uint8_t>& from) {
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

void print(const std::string& text) {
    for (char c : text) output(c);
}

// ---- services ----
int s_putchar(char c) {
    charge_monitor_call();
    output(c);
    return c;
}
int s_gotachar() {
    // On a UART it is the one status read.
    if (M().console_uart >= 0) return uart_console_ready(M().console_uart);
    charge_monitor_call();
    // Both input services set this, which ends the notice that push_console_input prints for
    // typing nobody reads.
    g_host_input_read = true;
    std::lock_guard<std::mutex> g(g_input_m);
    return !g_input.empty();
}
int s_getchar() {
    if (M().console_uart >= 0) {
        charge_monitor_call();
        return uart_console_get(M().console_uart);
    }
    g_host_input_read = true;
    // Looks once per tick. The lock is taken in an inner block so that it is free during the
    // sleep; if it were held, push_console_input would block and no byte could arrive.
    for (;;) {
        charge_monitor_call();
        {
            std::lock_guard<std::mutex> g(g_input_m);
            if (!g_input.empty()) {
                char c = g_input.front();
                g_input.pop_front();
                // Passed through unsigned char, so a byte of 0xFF returns 255 and is not taken for
                // the -1 below.
                return static_cast<unsigned char>(c);
            }
        }
        // Start-up and interrupt code cannot sleep, so an empty queue gives -1 at once.
        if (!in_thread()) return -1;
        tx_thread_sleep(1);
    }
}
int s_printf(const char* fmt, va_list ap) {
    charge_monitor_call();
    // The text is formatted twice, once to measure and once to fill, and the first use spends a
    // va_list; hence the copy. The extra byte in the buffer takes the closing zero, which is not
    // printed.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return n;
    std::string s(size_t(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    for (int i = 0; i < n; i++) output(s[size_t(i)]);
    return n;
}
void s_restart(int value) {
    charge_monitor_call();
    end_run(End::Restart, value);
}
void s_appexit(int value) {
    charge_monitor_call();
    end_run(End::AppExit, value);
}
}  // namespace

bool environment_value(const std::string& name, std::string* value) {
    auto it = M().env.find(name);
    if (it == M().env.end()) return false;
    if (value) *value = it->second;
    return true;
}

namespace {

// The pointer leads into the map's own string, so it holds only until that variable is set again
// or erased.
char* s_getenv(const char* name) {
    charge_monitor_call();
    auto it = M().env.find(name ? name : "");
    return it == M().env.end() ? nullptr : it->second.data();
}
int s_setenv(const char* name, const char* text) {
    charge_monitor_call();
    // An '=' in a name would move the split when load() reads the file back. Null text erases the
    // variable, while empty text keeps it with an empty value.
    if (!name || !*name || std::strchr(name, '=')) return -1;
    if (text)
        M().env[name] = text;
    else
        M().env.erase(name);
    save_env();
    return 0;
}
int s_tfsadd(const char* name, const char* info, const char* letters, const unsigned char* data, int size) {
    charge_monitor_call();
    Monitor& m = M();
    uint32_t flags;
    if (!name || size < 0 || parse_flags(letters, flags) != mon::kTfsOk) return mon::kTfsBadArg;
    // An in-place file may be added with a size and no data, which s_tfsipmod can fill later; any
    // other file with a size needs its bytes now.
    if (!data && size > 0 && !(flags & tfs::kFlagInPlace)) return mon::kTfsBadArg;
    std::vector<uint8_t> packed;
    const uint8_t* stored = data;
    uint32_t stored_size = uint32_t(size);
    if ((flags & tfs::kFlagCompressed) && data) {
        if (!m.compress) return mon::kTfsPackError;
        constexpr uint32_t kIn = 65536;
        // Leaves room for packed output larger than its input: for 100000 bytes it is 100000 +
        // 12500 + 131072 = 243572. The compressor is not told how much room is left, so it must
        // stay within this.
        packed.assign(size_t(size) + size_t(size) / 8 + 2 * kIn, 0);
        size_t total = 0;
        uint32_t off = 0;
        // Feeds the compressor pieces of at most 65536 bytes and marks the last: 100000 bytes go
        // as 65536 with last 0, then 34464 with last 1. The test stands at the end so that an
        // empty file still gets one call, with last set.
        do {
            int n = int(std::min<uint32_t>(kIn, uint32_t(size) - off));
            int last = off + uint32_t(n) >= uint32_t(size);
            int got = m.compress(data + off, n, packed.data() + total, last);
            if (got < 0) {
                m.compress(nullptr, -1, nullptr, 0);  // no stream stays open
                return mon::kTfsPackError;
            }
            total += size_t(got);
            off += uint32_t(n);
        } while (off < uint32_t(size));
        packed.resize(total);
        stored = packed.data();
        stored_size = uint32_t(total);
    } else if (!data) {
        // Without data nothing was packed, so the stored flags must not say that it was.
        flags &= ~tfs::kFlagCompressed;
    }
    uint32_t mtime = m.time_source ? uint32_t(m.time_source()) : 0xFFFFFFFFu;
    Tfs& where = (flags & tfs::kFlagVolatile) ? *m.vol : *m.flash;
    Tfs& other = (flags & tfs::kFlagVolatile) ? *m.flash : *m.vol;
    // The volatile store is compacted here when the file does not fit, which is why kCtrlVolFree
    // counts its dead bytes as free.
    if (&where == m.vol.get() && !where.fits(stored_size)) where.cleanup();
    int st = where.add(name, info ? info : "", flags, stored, stored_size, uint32_t(size), mtime);
    if (st == mon::kTfsOk) {
        // Done only after the add succeeded, so a failed add leaves a file of that name in the
        // other store untouched.
        other.unlink(name);
        m.generation++;
    }
    return st;
}
int s_tfsunlink(const char* name) {
    charge_monitor_call();
    Monitor& m = M();
    if (!name) return mon::kTfsNoFile;
    int a = m.flash->unlink(name), b = m.vol->unlink(name);
    if (a == mon::kTfsOk || b == mon::kTfsOk) {
        m.generation++;
        return mon::kTfsOk;
    }
    return mon::kTfsNoFile;
}
// Walks the flash files and then the volatile ones as one list. When flash has no file after prev,
// the walk goes on at the first volatile file; a header that neither store holds ends it with
// null.
tfshdr* s_tfsnext(tfshdr* prev) {
    charge_monitor_call();
    Monitor& m = M();
    if (!prev) {
        if (tfshdr* h = m.flash->next(nullptr)) return h;
        return m.vol->next(nullptr);
    }
    if (m.flash->holds(prev)) {
        if (tfshdr* h = m.flash->next(prev)) return h;
        return m.vol->next(nullptr);
    }
    return m.vol->holds(prev) ? m.vol->next(prev) : nullptr;
}
tfshdr* s_tfsstat(const char* name) {
    charge_monitor_call();
    return find_any(name);
}
int s_tfsopen(const char* name, long max, unsigned char* buffer) {
    charge_monitor_call();
    tfshdr* h = find_any(name);
    if (!h) return mon::kTfsNoFile;
    if (!buffer) return mon::kTfsBadArg;
    std::vector<uint8_t> content;
    // Read into a vector first, so an error leaves the caller's buffer untouched. That buffer
    // needs room for up to max bytes.
    int n = read_whole(h, max, content);
    if (n < 0) return n;
    copy_out(buffer, content);
    return n;
}
int s_tfsipmod(const char* name, const unsigned char* data, int offset, int size) {
    charge_monitor_call();
    Monitor& m = M();
    if (!name) return mon::kTfsNoFile;
    Tfs& where = m.flash->find(name) ? *m.flash : *m.vol;
    int st = where.ipmod(name, data, offset, size);
    if (st == mon::kTfsOk) m.generation++;
    return st;
}
// What a1 and a2 mean depends on the code: the time, fill and pack calls take pointers passed as
// long, the others ignore them. An unknown code gives -1.
long s_tfsctrl(int code, long a1, long a2) {
    charge_monitor_call();
    Monitor& m = M();
    switch (code) {
        case mon::kCtrlUsed: return long(m.flash->used());
        case mon::kCtrlDead: return long(m.flash->dead());
        case mon::kCtrlFree: return long(m.flash->free_bytes());
        case mon::kCtrlTime:
            m.time_source = reinterpret_cast<tfs_time_fn>(a1);
            m.time_format = reinterpret_cast<tfs_time_format_fn>(a2);
            return 0;
        case mon::kCtrlFill: {
            // Records written since the last clean-up, live and dead.
            const char* what = reinterpret_cast<const char*>(a1);
            return what && std::strcmp(what, "//SF/") == 0 ? long(m.flash->records()) : -1;
        }
        case mon::kCtrlVolFree: return long(m.vol->free_bytes() + m.vol->dead());
        case mon::kCtrlVolCount: return long(m.vol->live_count());
        case mon::kCtrlPack:
            m.decompress = reinterpret_cast<tfs_decompress_fn>(a1);
            m.compress = reinterpret_cast<tfs_compress_fn>(a2);
            return 0;
        default: return -1;
    }
}
int s_addcommand(monCommand* table) {
    charge_monitor_call();
    if (!table) return -1;
    M().commands.push_back(table);
    return 0;
}
int s_docommand(const char* line, int) {
    charge_monitor_call();
    std::vector<std::string> words;
    std::string w;
    // quoted keeps blanks inside a word, and any records that a word has begun even if it has no
    // characters. The line a "b c" "" gives three words: a, then b c, then an empty one.
    bool quoted = false, any = false;
    for (const char* p = line ? line : ""; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            if (any) words.push_back(w);
            w.clear();
            any = false;
        } else {
            w += *p;
            any = true;
        }
    }
    if (any) words.push_back(w);
    if (words.empty()) return 0;
    // "idev -dN console": the console to UART 0, or back to its own place.
    if (words[0] == "idev" && words.size() == 3 && words[2] == "console" && (words[1] == "-d0" || words[1] == "-d1")) {
        // -d1 stores -1 and not 1, because UART 1's console is the one chosen in the settings.
        M().console_uart = words[1] == "-d0" ? 0 : -1;
        return 0;
    }
    // "idev -dN baud RATE": UART N's rate.
    if (words[0] == "idev" && words.size() == 4 && words[2] == "baud" && (words[1] == "-d0" || words[1] == "-d1")) {
        uart_set_baud(words[1] == "-d0" ? 0 : 1, std::atol(words[3].c_str()));
        return 0;
    }
    if (words[0] == "help") {
        std::string list =
            "The boot monitor's commands:\r\n"
            "  help                     this list\r\n"
            "  idev -d0|-d1 console     the console to UART 0, or back to its own place\r\n"
            "  idev -d0|-d1 baud RATE   a UART's rate\r\n"
            "The firmware's commands:\r\n";
        for (monCommand* t : M().commands)
            for (monCommand* c = t; c->name; c++) {
                std::string name = c->name;
                name.resize(std::max<size_t>(name.size(), 24), ' ');
                list += "  " + name + " " + (c->helptxt && c->helptxt[0] ? c->helptxt[0] : "") + "\r\n";
            }
        for (char c : list) output(c);
        return 0;
    }
    for (monCommand* t : M().commands)
        for (monCommand* c = t; c->name; c++)
            if (words[0] == c->name && c->func) {
                // The pointers lead into words, so a command may change its arguments but must not
                // keep them after it returns. The closing null is not counted in the number
                // passed.
                std::vector<char*> argv;
                for (auto& s : words) argv.push_back(s.data());
                argv.push_back(nullptr);
                return c->func(int(words.size()), argv.data());
            }
    std::string msg = "Command not found: " + words[0] + "\r\n";
    for (char c : msg) output(c);
    return -1;
}
void s_pioset(int port, unsigned long mask) {
    charge_monitor_call();
    if (port >= 0 && port < 4) M().pio[port] |= uint32_t(mask);
}
void s_pioclr(int port, unsigned long mask) {
    charge_monitor_call();
    if (port >= 0 && port < 4) M().pio[port] &= ~uint32_t(mask);
}
const char* s_version() {
    charge_monitor_call();
    return M().version.c_str();
}
// Runs on simulated time, so it does not follow the host's clock after power-on. Part seconds are
// cut off: 2.9 s after the base adds 2.
time_t board_now() {
    Monitor& m = M();
    return m.clock_base + time_t((sim::now_ns() - m.clock_base_ns) / 1'000'000'000ull);
}
int s_gettime(struct tm* t) {
    charge_monitor_call();
    if (!t) return -1;
    time_t now = board_now();
    // The base already has the zone's offset in it, so it is split as UTC; localtime_r would add
    // the offset a second time.
    gmtime_r(&now, t);
    return 0;
}
int s_settime(struct tm* t) {
    charge_monitor_call();
    if (!t) return -1;
    // timegm() normalizes the structure it is given, so it works on a copy and the caller's stays
    // as it was.
    struct tm c = *t;
    set_board_time(timegm(&c));
    return 0;
}
int s_cominit(int port, long baud, long data_bits, long) {
    charge_monitor_call();
    uart_line_setup(port ? 1 : 0, baud, data_bits);
    return 0;
}
int s_address() {
    charge_monitor_call();
    return M().address & 0xFF;
}
// A kick is one register write on the board, not a full service call.
void s_watchdog() {
    sim::charge_register_access();
    // Only the time is noted; watchdog_check reads it when its event fires, so frequent kicks need
    // no rescheduling.
    M().last_kick_ns = sim::now_ns();
}
int s_progepld(const char* name, int) {
    charge_monitor_call();
    tfshdr* h = find_any(name);
    if (!h) return 0;
    std::vector<uint8_t> image;
    if (read_whole(h, 0x7FFFFFFF, image) < 0) return 0;
    // With no loader set, any file that is not empty counts as loaded. The name is kept only on
    // success, and every failure returns 0.
    bool ok = g_fpga_loader ? g_fpga_loader(name, image) : !image.empty();
    if (ok) M().fpga_name = name;
    return ok ? 1 : 0;
}
int s_gettemp() {
    charge_monitor_call();
    return M().temperature;
}
void s_setdcr(unsigned long dcrn, unsigned long value) {
    charge_monitor_call();
    dcr_write(uint32_t(dcrn), uint32_t(value));
}
unsigned long s_getdcr(unsigned long dcrn) {
    charge_monitor_call();
    return dcr_read(uint32_t(dcrn));
}
void s_enawatchdog(int value) {
    charge_monitor_call();
    Monitor& m = M();
    m.watchdog_on = value != 0;
    // Enabling counts as a kick; otherwise the first period would run from an old time and could
    // be over at once.
    m.last_kick_ns = sim::now_ns();
    if (m.watchdog_on) schedule_watchdog();
}
const char* s_qnvversion() {
    charge_monitor_call();
    return M().qnv.c_str();
}
void s_enads(int) { charge_monitor_call(); }
// A non-zero read returns the register and ignores value. Otherwise the low 16 bits are written
// and returned, so 0x12345 writes 0x2345.
unsigned long s_readnwriteCS3(int read, unsigned long value) {
    charge_monitor_call();
    if (read) return reg_read16(hw::board::kCs3Control);
    reg_write16(hw::board::kCs3Control, uint16_t(value));
    return value & 0xFFFF;
}
// The controller is on the board's CAN bus when there is a board; starting
// it again keeps what it holds.
int s_caninit(int, int, int) {
    charge_monitor_call();
    if (sim::CanBus* bus = sim::board_can_bus()) {
        bus->start();
        // The enable register is read first so that interrupt sources already on stay on.
        dcr_write(hw::uic::kEr, dcr_read(hw::uic::kEr) | hw::uic::kCan);
    }
    return 0;
}
int s_cantx(unsigned long id, int remote, int length, const unsigned char* data) {
    charge_monitor_call();
    // A CAN frame here carries at most 8 bytes. Null data is accepted with a length of 0, and a
    // refused frame returns 0 without being recorded.
    if (length < 0 || length > 8 || (length > 0 && !data)) return 0;
    std::vector<uint8_t> bytes;
    if (length > 0) bytes.assign(data, data + length);
    Monitor& m = M();
    // The oldest frame makes room for the new one, so the list stays bounded while can_sent_count
    // goes on counting.
    if (m.can_sent.size() >= kSentCanFramesKept) m.can_sent.pop_front();
    m.can_sent.push_back(CanFrame{id, remote, bytes});
    ++m.can_sent_count;
    if (sim::CanBus* bus = sim::board_can_bus())
        bus->transmit(sim::CanFrame{uint32_t(id & 0x1FFFFFFF), remote != 0, std::move(bytes)});
    return 1;
}
int s_canrx(unsigned long* id, int* remote, int* length, unsigned char* data) {
    charge_monitor_call();
    Monitor& m = M();
    if (!id || !remote || !length || !data) return 0;
    CanFrame f;
    // Frames from inject_can_frame are delivered before those waiting on the bus. With neither,
    // the call returns 0 and leaves the caller's variables alone.
    if (!m.can_rx.empty()) {
        f = m.can_rx.front();
        m.can_rx.pop_front();
    } else {
        sim::CanFrame b;
        sim::CanBus* bus = sim::board_can_bus();
        if (!bus || !bus->fetch(&b)) return 0;
        f = CanFrame{b.id, b.remote ? 1 : 0, std::move(b.data)};
    }
    if (f.data.size() > 8) f.data.resize(8);  // the caller's buffer holds one frame
    *id = f.id;
    *remote = f.remote;
    *length = int(f.data.size());
    copy_out(data, f.data);
    return 1;
}
int s_tfschange(int client) {
    charge_monitor_call();
    Monitor& m = M();
    if (client < 0 || client >= kClients) return 0;
    // A call both asks and acknowledges: a second one with no file change in between gives 0.
    // Several changes between two calls are reported as one.
    bool changed = m.seen[client] != m.generation;
    m.seen[client] = m.generation;
    return changed;
}
unsigned long s_getCS3ptr() {
    charge_monitor_call();
    return hw::board::kCs3Control;
}
int s_unused() {
    charge_monitor_call();
    return 0;
}

// The services have different signatures but share one table type, so the caller must cast back to
// the real signature before the call.
template <class F>
Service as_service(F f) {
    return reinterpret_cast<Service>(f);
}

// Built on first use and not changed after that. Replacements go into Monitor::overrides, so a
// built-in service can be brought back.
const std::map<int, Service>& services() {
    static const std::map<int, Service> t = {
        {mon::kPutchar, as_service(s_putchar)},
        {mon::kGetchar, as_service(s_getchar)},
        {mon::kGotachar, as_service(s_gotachar)},
        {mon::kPrintf, as_service(s_printf)},
        {mon::kRestart, as_service(s_restart)},
        {mon::kGetenv, as_service(s_getenv)},
        {mon::kSetenv, as_service(s_setenv)},
        {mon::kTfsAdd, as_service(s_tfsadd)},
        {mon::kTfsUnlink, as_service(s_tfsunlink)},
        {mon::kTfsNext, as_service(s_tfsnext)},
        {mon::kTfsStat, as_service(s_tfsstat)},
        {mon::kTfsOpen, as_service(s_tfsopen)},
        {mon::kTfsIpmod, as_service(s_tfsipmod)},
        {mon::kTfsCtrl, as_service(s_tfsctrl)},
        {mon::kAddCommand, as_service(s_addcommand)},
        {mon::kDoCommand, as_service(s_docommand)},
        {mon::kPioSet, as_service(s_pioset)},
        {mon::kPioClr, as_service(s_pioclr)},
        {mon::kAppExit, as_service(s_appexit)},
        {mon::kVersion, as_service(s_version)},
        {mon::kGetTime, as_service(s_gettime)},
        {mon::kSetTime, as_service(s_settime)},
        {52, as_service(s_unused)},
        {mon::kComInit, as_service(s_cominit)},
        {mon::kAddress, as_service(s_address)},
        {mon::kWatchdog, as_service(s_watchdog)},
        {mon::kProgEpld, as_service(s_progepld)},
        {mon::kGetTemp, as_service(s_gettemp)},
        {58, as_service(s_unused)},
        {59, as_service(s_unused)},
        {mon::kSetDcr, as_service(s_setdcr)},
        {mon::kGetDcr, as_service(s_getdcr)},
        {mon::kEnaWatchdog, as_service(s_enawatchdog)},
        {mon::kQnvVersion, as_service(s_qnvversion)},
        {mon::kEnaDs, as_service(s_enads)},
        {mon::kReadWriteCS3, as_service(s_readnwriteCS3)},
        {66, as_service(s_unused)},
        {mon::kCanInit, as_service(s_caninit)},
        {mon::kCanTx, as_service(s_cantx)},
        {mon::kCanRx, as_service(s_canrx)},
        {mon::kTfsChange, as_service(s_tfschange)},
        {mon::kGetCS3Ptr, as_service(s_getCS3ptr)},
        {mon::kWatchdog2, as_service(s_watchdog)},
        {73, as_service(s_unused)},
        {74, as_service(s_unused)},
        {75, as_service(s_unused)},
        {76, as_service(s_unused)},
        {77, as_service(s_unused)},
        {78, as_service(s_unused)},
        {79, as_service(s_unused)},
        {80, as_service(s_unused)},
        {mon::kGetRandom, as_service(s_getrandom)},
        {mon::kDeviceSecret, as_service(s_devicesecret)},
    };
    return t;
}

Service service(int code) {
    auto o = M().overrides.find(code);
    if (o != M().overrides.end()) return o->second;
    auto it = services().find(code);
    return it == services().end() ? nullptr : it->second;
}

// The firmware's way in to the services. kFetch stores the function for the number carried in a1
// where a2 points; kRedirect sends console output to the function in a1, or back to the console
// when a1 is null. An unknown command or number, or a null a2 for a fetch, gives -1.
int entry(int cmd, void* a1, void* a2, void*) {
    charge_monitor_call();
    if (cmd == mon::kFetch) {
        Service s = service(int(reinterpret_cast<intptr_t>(a1)));
        if (!s || !a2) return -1;
        *static_cast<Service*>(a2) = s;
        return 0;
    }
    if (cmd == mon::kRedirect) {
        M().redirect = reinterpret_cast<mon_output_fn>(a1);
        return 0;
    }
    return -1;
}

uint32_t EntryWord::bus_read(uint32_t, unsigned) { return bus_address(reinterpret_cast<const void*>(&entry), 1); }
uint32_t ScratchByte::bus_read(uint32_t, unsigned) { return M().scratch; }
void ScratchByte::bus_write(uint32_t, unsigned, uint32_t value) {
    M().scratch = uint8_t(value);
    save_state();
}

}  // namespace

namespace {

// signfw has checked its options (sim_options.h); elsewhere a malformed
// number is taken as absent rather than thrown.
long number_option(const char* name, long fallback) {
    std::string text = sim::host_option(name);
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol leaves end at the first character it cannot use, so "12x" is malformed as a whole and
    // gives the fallback, not 12.
    return text.empty() || *end ? fallback : v;
}

// The stored form: lower-case hex digits.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

Settings settings_from_host() {
    Settings s;
    s.flash_bytes = uint32_t(number_option("flash-bytes", long(s.flash_bytes)));
    s.console = sim::host_option("console", s.console);
    s.ether_address = lower(sim::host_option("mac"));
    return s;
}

// Builds a fresh Monitor from the settings and the data folder. The order matters: g_mon is set
// before load(), which uses M(); the saved scratch byte is read before the clean-up test; and the
// report on the flash comes last, when the console has been set up.
void power_on(const Settings& s) {
    if (g_mon) power_off();
    g_mon = std::make_unique<Monitor>();
    Monitor& m = *g_mon;
    m.settings = s;
    load();
    m.flash = std::make_unique<Tfs>(path("tfs.img"), s.flash_bytes);
    m.vol = std::make_unique<Tfs>("", s.volatile_bytes);
    // A clean-up asked for before the restart runs once: the bit is cleared here and save_state
    // below stores that, or each later start would clean again.
    if (m.scratch & mon::kReasonCleanFlash) {
        m.flash->cleanup();
        m.scratch &= uint8_t(~mon::kReasonCleanFlash);
    }
    m.end = End::Running;
    save_state();
    // A given address replaces the stored one. With none given the stored one stays, and the
    // factory address is used only when there is none.
    if (!s.ether_address.empty() || !m.env.count("ETHERADD")) {
        m.env["ETHERADD"] = s.ether_address.empty() ? kFactoryEtherAddress : s.ether_address;
        save_env();
    }
    m.address = int(number_option("address", 1));
    m.temperature = int(number_option("board-temp", 25));
    time_t now = time(nullptr);
    struct tm lt;
    // With tm_gmtoff at 7200 in summer, the offset used below is 7200 - 3600 = 3600 seconds; in
    // winter a tm_gmtoff of 3600 is taken as it is.
    localtime_r(&now, &lt);
    // Local standard time: the zone's offset without summer time.
    m.clock_base = now + lt.tm_gmtoff - (lt.tm_isdst > 0 ? 3600 : 0);
    m.clock_base_ns = sim::now_ns();
    bus_map(mon::kEntryWord, 4, &m.entry_word);
    // UART 0's scratch register carries the restart reason across restarts,
    // so the monitor, which keeps it, answers there over the UART model.
    bus_map(mon::kRestartReasonReg, 1, &m.scratch_dev);
    // The board model, when present, owns the chip-select-3 register; the
    // monitor brings its own only for tests without one.
    if (!sim::bus_claimed(hw::board::kCs3Control)) bus_map(hw::board::kCs3Control, 2, &m.board_control);
    g_console_error.clear();
    g_host_input_read = false;
    g_input_after_cr = false;
    if (s.console == "stdio") {
        sim::read_host_terminal(
            [](const std::vector<uint8_t>& bytes) { push_console_input(std::string(bytes.begin(), bytes.end())); });
    } else if (s.console == "pty" || s.console.rfind("tcp:", 0) == 0) {
        std::string error;
        g_console_link = sim::HostLink::open(
            s.console,
            [](const std::vector<uint8_t>& bytes) { push_console_input(std::string(bytes.begin(), bytes.end())); },
            &error, "console");
        if (g_console_link) {
            // Start-up output is said before anyone can have connected.
            g_console_link->keep_backlog(kConsoleBacklogBytes);
            std::fprintf(stderr, "monitor console: %s\n", g_console_link->name().c_str());
        } else
            g_console_error = error;
    }
    // Damage found in flash goes to the console, once per power-on.
    for (const std::string& line : m.flash->check()) print(line + "\n");
}

void power_off() {
    g_console_link.reset();
    if (!g_mon) return;
    bus_unmap(&g_mon->entry_word);
    bus_unmap(&g_mon->scratch_dev);
    bus_unmap(&g_mon->board_control);
    if (g_mon->watchdog_event && sim::kernel_running()) sim::cancel_event(g_mon->watchdog_event);
    g_mon.reset();
}

void set_end_hook(EndHook hook) { g_end_hook = std::move(hook); }
End last_end() { return M().end; }
int last_value() { return M().end_value; }

// Needs a Monitor as well as the code, because g_stop_code keeps its value after power_off.
bool restart_asked() { return g_mon && g_stop_code == kStopRestart; }

void restart_if_asked() {
    if (!restart_asked()) return;
    // The connectors stay with the host across the restart.
    sim::HostLink::hand_over_all();
    // Comes after the hand-over, because power_off destroys the console link.
    power_off();
    sim::host_restart();
}

const std::string& console_error() { return g_console_error; }
void set_console_sink(std::function<void(char)> sink) { g_sink = std::move(sink); }
void push_console_input(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(g_input_m);
        g_input.insert(g_input.end(), text.begin(), text.end());
    }
    // The firmware reads no typing here: each line typed is told where the
    // maintenance console is. CR LF, CR and LF each end one line.
    int lines = 0;
    // The flag outlives the call, so a CR at the end of one chunk and its LF at the start of the
    // next count as one line. The bytes a, CR, LF, b, LF give 2 lines.
    for (char c : text) {
        if (c == '\r' || (c == '\n' && !g_input_after_cr)) lines++;
        g_input_after_cr = c == '\r';
    }
    if (g_host_input_read) return;
    for (int i = 0; i < lines; i++)
        say_on_host_console(
            "\r\nThis console shows what the board prints; the firmware does not read what is typed here.\r\n"
            "The maintenance console (prompt Z6>, \"help\" lists its commands) is on a port whose CONFIG.XML\r\n"
            "entry has protocol 5 (DEBUG): a serial port, e.g. <PORT type=\"DIRECT\" num=\"1\" protocol=\"DEBUG\"/>\r\n"
            "or serial port 1 with --address 0, reached on that UART's pseudo-terminal or TCP port (--uart0);\r\n"
            "or a TCP port, <PORT type=\"TCPIP\" num=\"N\" protocol=\"DEBUG\"/>, reached with --port-map "
            "N=HOSTPORT.\r\n");
}
void set_version(const std::string& text) { M().version = text; }
void set_address(int address) { M().address = address; }
void set_temperature(int celsius) { M().temperature = celsius; }
void set_board_time(time_t t) {
    M().clock_base = t;
    M().clock_base_ns = sim::now_ns();
}
uint32_t pio_bits(int port) { return port >= 0 && port < 4 ? M().pio[port] : 0; }
std::vector<CanFrame> sent_can_frames() { return {M().can_sent.begin(), M().can_sent.end()}; }
uint64_t sent_can_frame_count() { return M().can_sent_count; }
void inject_can_frame(const CanFrame& f) { M().can_rx.push_back(f); }
void set_fpga_loader(std::function<bool(const std::string&, const std::vector<uint8_t>&)> loader) {
    g_fpga_loader = std::move(loader);
}
std::string fpga_loaded_name() { return M().fpga_name; }
void crash_after_flash_writes(long n) { crash_after_writes(n); }

// Returns what the number was bound to before, which may be an earlier override, so a wrapper can
// pass calls on to it. A null fn removes the override and brings the built-in service back.
Service override_service(int code, Service fn) {
    Service previous = service(code);
    if (fn)
        M().overrides[code] = fn;
    else
        M().overrides.erase(code);
    return previous;
}

}  // namespace sim::monitor
