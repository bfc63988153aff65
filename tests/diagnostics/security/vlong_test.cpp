// The big-number arithmetic: the signs of each operator, the number theory
// the key needs, sharing of values, and the operations only tests reach.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/security/vlong.h"
#include "sim_monitor.h"

namespace {

// The magnitude passes through 32 bits, so arguments must lie within plus or minus 4294967295;
// larger ones would be cut.
vlong V(long long x) {
    vlong r(uint32_t(x < 0 ? -x : x));
    if (x < 0) r = vlong(0) - r;
    return r;
}

// Reads the two lowest words only, so it suits results whose magnitude fits in 63 bits. It also
// counts on word(1) being 0 for a one-word number.
long long L(const vlong& x) {
    long long m = (long long)x.word(0) | ((long long)x.word(1) << 32);
    return x.is_negative() ? -m : m;
}

TEST(Vlong, SignedOperatorsFollowTheUsualRules) {
    // Division rounds toward zero and the remainder takes the sign of the dividend: -7 / 3 is -2
    // with -1 left, and 7 / -2 is -3 with 1 left. The last row carries into a second word.
    struct Case {
        long long a, b, sum, diff, prod, quot, rem;
    } cases[] = {
        {7, 10, 17, -3, 70, 0, 7},     {-3, -3, -6, 0, 9, 1, 0},
        {-7, 3, -4, -10, -21, -2, -1}, {7, -2, 5, 9, -14, -3, 1},
        {0, 5, 5, -5, 0, 0, 0},        {4294967295LL, 1, 4294967296LL, 4294967294LL, 4294967295LL, 4294967295LL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " op " + std::to_string(c.b));
        EXPECT_EQ(c.sum, L(V(c.a) + V(c.b)));
        EXPECT_EQ(c.diff, L(V(c.a) - V(c.b)));
        EXPECT_EQ(c.prod, L(V(c.a) * V(c.b)));
        EXPECT_EQ(c.quot, L(V(c.a) / V(c.b)));
        EXPECT_EQ(c.rem, L(V(c.a) % V(c.b)));
    }
}

TEST(Vlong, ComparisonsPutNegativesBelowAndZeroHasNoSign) {
    EXPECT_TRUE(V(-5) < V(0));
    EXPECT_TRUE(V(-5) < V(-2));
    EXPECT_TRUE(V(3) > V(-100));
    EXPECT_TRUE(V(3) - V(3) == V(0));
    EXPECT_FALSE((V(3) - V(3)).is_negative());
    EXPECT_TRUE(V(-3) * V(0) == V(0));
    EXPECT_TRUE(V(2) <= V(2) && V(2) >= V(2) && V(2) != V(3));
}

TEST(Vlong, NumberTheoryOfTheKey) {
    // 3 * 4 is 12, which leaves 1 modulo 11.
    EXPECT_EQ(4, L(modinv(V(3), V(11))));
    EXPECT_EQ(6, L(gcd(V(12), V(18))));
    EXPECT_EQ(445, L(modexp(V(4), V(13), V(497))));
    EXPECT_EQ(1, L(modexp(V(5), V(0), V(7))));
#ifdef NDEBUG
    // Undefined for the caller (debug builds stop): never a crash or a hang.
    EXPECT_EQ(0, L(V(5) / V(0)));
    EXPECT_EQ(0, L(V(5) % V(0)));
    EXPECT_EQ(0, L(modexp(V(5), V(3), V(8))));
#endif
}

TEST(Vlong, BitsAndShifts) {
    EXPECT_EQ(0u, V(0).bits());
    EXPECT_EQ(1u, V(1).bits());
    EXPECT_EQ(33u, pow2(32).bits());
    vlong x = pow2(100) + V(5);
    EXPECT_EQ(1, x.bit(100));
    EXPECT_EQ(1, x.bit(0));
    EXPECT_EQ(0, x.bit(1));
    // Bit 100 moves down to bit 1 and the low 5 drops out, leaving 2.
    x >>= 99;
    EXPECT_EQ(2, L(x));
    EXPECT_TRUE((V(3) << 70) == pow2(70) + pow2(71));
    vlong y = 0;
    y.setbit(64);
    y.clearbit(64);
    // Clearing the one bit of a three-word number has to bring it back to a proper zero.
    EXPECT_TRUE(y.is_zero());
    EXPECT_EQ(L(V(0xF0F0) & V(0xFF00)), 0xF000);
    EXPECT_EQ(L(V(0xF0F0) ^ V(0xFF00)), 0x0FF0);
    // product is the parity of the bits both numbers have set: 1011 and 0011 share two, giving 0,
    // while the last pair shares just bit 40, giving 1.
    EXPECT_EQ(0, product(V(0b1011), V(0b0011)));
    EXPECT_EQ(0, product(V(0b1011), V(0b1110)));
    EXPECT_EQ(1, product(pow2(40) + V(1), pow2(40)));
}

TEST(Vlong, RotationsStayWithinTheirWidth) {
    vlong x = V(0b1001);
    x.rol(4);  // 1001 -> 0011
    EXPECT_EQ(0b0011, L(x));
    x.ror(4);  // 0011 -> 1001
    EXPECT_EQ(0b1001, L(x));
}

TEST(Vlong, CopiesShareUntilWritten) {
    vlong a = pow2(200) + V(1);
    vlong b = a;
    EXPECT_TRUE(a.shares_value_with(b));
    // Writing to b must first give it a value of its own, or a would change along with it.
    b += V(1);
    EXPECT_FALSE(a.shares_value_with(b));
    EXPECT_TRUE(a == pow2(200) + V(1));
    EXPECT_TRUE(b == pow2(200) + V(2));
    vlong c = a;
    vlong& same = c;
    c = same;  // self-assignment keeps the value
    EXPECT_TRUE(c == a);
}

TEST(Vlong, PrintsInDecimalOnTheConsole) {
    std::string out;
    sim::monitor::set_console_sink([&](char c) { out += c; });
    print(pow2(70) + V(5));  // 1180591620717411303429
    print(V(-42));
    // The sink holds a reference to the local string, so it has to be removed before the test
    // returns.
    sim::monitor::set_console_sink(nullptr);
    EXPECT_EQ("1180591620717411303429-42", out);
}

TEST(Vlong, LoadAndStoreWords) {
    // The zero at the top is dropped on loading, so three words become two units. store then has
    // to write zeros over the nines beyond the value.
    uint32_t words[3] = {1, 2, 0};
    vlong x;
    x.load(words, 3);
    EXPECT_EQ(2u, x.get_nunits());
    uint32_t out[4] = {9, 9, 9, 9};
    x.store(out, 4);
    EXPECT_EQ(1u, out[0]);
    EXPECT_EQ(2u, out[1]);
    EXPECT_EQ(0u, out[2]);
    EXPECT_EQ(0u, out[3]);
    EXPECT_EQ(1u, x.to_unsigned());
}

TEST(Primes, ProbablePrimeTest) {
    EXPECT_FALSE(is_probable_prime(V(561)));  // Carmichael: passes base 2 only
    EXPECT_TRUE(modexp(V(2), V(560), V(561)) == V(1));
    EXPECT_TRUE(is_probable_prime(pow2(127) - V(1)));
    // This number also passes a Fermat test to base 2, as 561 does, though it is composite.
    EXPECT_FALSE(is_probable_prime(pow2(128) + V(1)));
    for (int p : {2, 3, 5, 7, 11, 1999}) EXPECT_TRUE(is_probable_prime(V(p))) << p;
    for (int c : {0, 1, 4, 9, 15, 2001}) EXPECT_FALSE(is_probable_prime(V(c))) << c;
}

TEST(Primes, FactoryAndSearch) {
    prime_factory pf;
    ASSERT_EQ(303u, pf.count());
    EXPECT_EQ(2u, pf.prime(0));
    EXPECT_EQ(1999u, pf.prime(302));
    vlong start = 1000;
    // The answer is not 1009: the search passes over the primes that are in the factory's own
    // table, which ends at 1999, so a small start does not give the nearest prime.
    EXPECT_EQ(2003, L(pf.find_prime(start)));
    vlong big = pow2(120);
    vlong p = pf.find_prime(big);
    EXPECT_TRUE(p >= pow2(120));
    EXPECT_TRUE(is_probable_prime(p));
}

TEST(Primes, MakePrimeDividesOutSmallFactors) {
    prime_factory pf;
    // The number is 1212. The factors 2, 2 and 3 move to the cofactor, which becomes 12, and the
    // 101 left over is prime and above the bound of 50.
    vlong n = V(2 * 2 * 3 * 101), cofactor = 1;
    EXPECT_TRUE(pf.make_prime(n, cofactor, V(50)));
    EXPECT_EQ(101, L(n));
    EXPECT_EQ(12, L(cofactor));
}

TEST(Primes, SpecialSearchFindsASafePrimePair) {
    prime_factory pf;
    vlong n = pf.find_special(V(1000000));
    EXPECT_TRUE(is_probable_prime(n));
    EXPECT_TRUE(is_probable_prime(n * V(2) + V(1)));
    EXPECT_TRUE(n >= V(1000000));
}

TEST(Primes, SquareRootsModuloEachKindOfPrime) {
    // 3 mod 4, 5 mod 8 and 1 mod 8.
    for (int p : {10007, 10037, 10009}) {
        for (int x : {2, 3, 1234, 9999}) {
            vlong g = V(x) * V(x) % V(p);
            // The root may come back as x or as p - x, so the test squares it instead of comparing
            // it with x.
            vlong r = sqrt(g, V(p));
            EXPECT_TRUE(r * r % V(p) == g) << "p=" << p << " x=" << x;
        }
    }
}

TEST(Keys, CreateEncryptDecrypt) {
    private_key k;
    k.create("seed-one-that-is-long", "another-seed-text");
    EXPECT_TRUE(k.p < k.q);
    EXPECT_TRUE(k.m == k.p * k.q);
    // Without this the exponent would have no inverse modulo p - 1, and there would be nothing to
    // decrypt with.
    EXPECT_TRUE(gcd(k.e, k.p - V(1)) == V(1));
    vlong msg = V(123456789);
    vlong c = k.encrypt(msg);
    EXPECT_TRUE(c != msg);
    EXPECT_TRUE(k.decrypt(c) == msg);
}

}  // namespace
