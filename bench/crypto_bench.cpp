// The RSA arithmetic's cost: modexp at 384 and 1,024 bits and a 384-bit key
// creation, against OpenSSL's BN_mod_exp and python3's pow on the same
// numbers in the same run. A small program rather than a Google Benchmark:
// it runs python3 as a child on the numbers it drew.
#include <openssl/bn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "diagnostics/security/rsa_security.h"
#include "diagnostics/security/vlong.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/doc_store_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goes from the highest unit down, padding each to eight digits so that zeros inside the number
// survive: units 5 (low) and 1 (high) give 0000000100000005. A value with no units becomes "0",
// because the parsers fed from here need at least one digit.
std::string hex_of(const vlong& x) {
    std::string s;
    char buf[16];
    for (uint32_t i = x.get_nunits(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%08x", x.word(i));
        s += buf;
    }
    return s.empty() ? "0" : s;
}

// Setting bit bits - 1 fixes the length exactly, and the remainder drops what the last whole word
// adds: 40 bits draws two words, sets bit 39 and keeps the low 40.
vlong random_number(std::mt19937& rng, unsigned bits) {
    vlong x;
    for (unsigned i = 0; i < (bits + 31) / 32; i++) x = (x << 32) + vlong(uint32_t(rng()));
    x.setbit(bits - 1);
    vlong top = pow2(bits);
    return x % top;
}

// The mean includes the loop and call overhead. reps must be above zero, as it divides the total.
template <class F>
double seconds_per(F f, int reps) {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; i++) f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

// timeit runs inside the child, so the interpreter's start and the parsing of the numbers stay out
// of the figure. Returns 0 when the child can't start or prints no number.
double python_pow(const std::string& x, const std::string& e, const std::string& m, int reps) {
    std::string cmd = "python3 -c \"import timeit; x,e,m=int('" + x + "',16),int('" + e + "',16),int('" + m +
                      "',16); print(timeit.timeit(lambda: pow(x,e,m), number=" + std::to_string(reps) + ")/" +
                      std::to_string(reps) + ")\"";
    FILE* p = popen(cmd.c_str(), "r");
    double s = 0;
    if (!p || std::fscanf(p, "%lf", &s) != 1) s = 0;
    if (p) pclose(p);
    return s;
}

void modexp_row(std::mt19937& rng, unsigned bits, int reps) {
    vlong m = random_number(rng, bits);
    // An odd modulus is what Montgomery reduction needs, and OpenSSL takes that path for it.
    m.setbit(0);
    vlong x = random_number(rng, bits) % m, e = random_number(rng, bits);
    double ours = seconds_per([&] { (void)modexp(x, e, m); }, reps);
    BIGNUM *bx = nullptr, *be = nullptr, *bm = nullptr;
    BN_hex2bn(&bx, hex_of(x).c_str());
    BN_hex2bn(&be, hex_of(e).c_str());
    BN_hex2bn(&bm, hex_of(m).c_str());
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    double ossl = seconds_per([&] { BN_mod_exp(r, bx, be, bm, ctx); }, reps * 10);
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(bx);
    BN_free(be);
    BN_free(bm);
    double py = python_pow(hex_of(x), hex_of(e), hex_of(m), reps);
    // With ours at 300 us, python3 at 150 and OpenSSL at 30, the row reads 0.50x and 10.0x.
    std::printf("modexp %4u bits: %9.1f us   python3 pow %9.1f us (%.2fx ours)   OpenSSL %7.1f us (ours %.1fx)\n", bits,
                ours * 1e6, py * 1e6, py / ours, ossl * 1e6, ours / ossl);
}

}  // namespace

int main() {
    // A fixed seed draws the same numbers on every run; the second row's depend on the first row's
    // draws.
    std::mt19937 rng(20261224);
    modexp_row(rng, 384, 200);
    modexp_row(rng, 1024, 40);

    // mkdtemp writes the real name into this array, which the removal at the end reads.
    char dir[] = "/tmp/signfw-crypto-bench-XXXXXX";
    sim::set_data_dir(mkdtemp(dir));
    sim::monitor::Settings settings;
    settings.console = "none";
    sim::monitor::power_on(settings);
    if (monConnect() != 0) return 1;
    const int reps = 10;
    // The store reset and the object's construction and destruction are timed along with
    // KeyCreate.
    double create = seconds_per(
        [&] {
            docstore::mem::reset();
            CRSASecurity rsa;
            rsa.KeyCreate(384);
        },
        reps);
    std::printf("KeyCreate 384 bits: %.1f ms (mean of %d)\n", create * 1e3, reps);
    sim::monitor::power_off();
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
