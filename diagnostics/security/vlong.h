// Multiprecision integers for the RSA operations: a value class with shared,
// copy-on-write storage, Montgomery exponentiation, inverse, gcd, a
// probable-prime test and a prime search, and the RSA key classes.
#pragma once

#include <cstdint>

// A growable array of 32-bit words, word 0 the least significant. The count
// never includes leading zero words (zero has count 0). Every array it lets
// go of is wiped first: these words hold key material.
class flex_unit {
public:
    flex_unit() = default;
    ~flex_unit();
    flex_unit(const flex_unit&) = delete;
    flex_unit& operator=(const flex_unit&) = delete;

    uint32_t get(uint32_t i) const { return i < n ? a[i] : 0; }
    // Grows as needed; a zero written at the top shrinks the count.
    void set(uint32_t i, uint32_t x);
    void clear() { n = 0; }
    // Capacity of exactly x words (never shrinks); the words are kept.
    void reserve(uint32_t x);
    // this = (x * y) truncated to keep bits.
    void fast_mul(const flex_unit& x, const flex_unit& y, uint32_t keep);
    // this = x * x (this is not x, and holds 2 * x.n zeroed words).
    void square(const flex_unit& x);
    void trim();

    uint32_t* a = nullptr;  // words
    uint32_t z = 0;         // capacity in words
    uint32_t n = 0;         // words in use
};

class vlong_value : public flex_unit {
public:
    uint32_t share = 0;  // other vlongs sharing this value

    bool is_zero() const { return n == 0; }
    bool test(uint32_t i) const { return (get(i / 32) >> (i % 32)) & 1u; }
    uint32_t bits() const;
    // -1, 0, 1 as this is below, equal to or above x.
    int cf(const vlong_value& x) const;
    void shl();
    // Returns the bit shifted out.
    int shr();
    void shr(uint32_t count);
    void add(const vlong_value& x);
    // Requires this >= x.
    void subtract(const vlong_value& x);
    void init(uint32_t x);
    void copy(const vlong_value& x);
    void mul(const vlong_value& x, const vlong_value& y);
    void divide(const vlong_value& x, const vlong_value& y, vlong_value& rem);
    void and_with(const vlong_value& x);
    void xor_with(const vlong_value& x);
};

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDelete): the share count keeps a
// shared value alive, which the analyser does not follow.
class vlong {
public:
    vlong(uint32_t x = 0);
    vlong(const vlong& x);
    vlong& operator=(const vlong& x);
    ~vlong();

    // The value whose word i is words[i].
    void load(const uint32_t* words, uint32_t count);
    // Words 0 .. count - 1 (zero beyond the value).
    void store(uint32_t* words, uint32_t count) const;
    uint32_t get_nunits() const { return value->n; }
    uint32_t bits() const { return value->bits(); }
    int bit(uint32_t i) const { return value->test(i); }
    void setbit(uint32_t i);
    void clearbit(uint32_t i);
    uint32_t to_unsigned() const { return value->get(0); }
    uint32_t word(uint32_t i) const { return value->get(i); }
    bool is_negative() const { return negative != 0; }
    bool is_zero() const { return value->is_zero(); }
    // One-bit rotations within n bits.
    void rol(uint32_t n);
    void ror(uint32_t n);

    vlong& operator+=(const vlong& x);
    vlong& operator-=(const vlong& x);
    vlong& operator&=(const vlong& x);
    vlong& operator^=(const vlong& x);
    vlong& operator>>=(uint32_t n);
    vlong operator<<(uint32_t n) const;

    friend vlong operator+(const vlong& x, const vlong& y);
    friend vlong operator-(const vlong& x, const vlong& y);
    friend vlong operator*(const vlong& x, const vlong& y);
    friend vlong operator/(const vlong& x, const vlong& y);
    friend vlong operator%(const vlong& x, const vlong& y);
    friend vlong operator&(const vlong& x, const vlong& y);
    friend vlong operator^(const vlong& x, const vlong& y);
    friend bool operator==(const vlong& x, const vlong& y) { return x.cf(y) == 0; }
    friend bool operator!=(const vlong& x, const vlong& y) { return x.cf(y) != 0; }
    friend bool operator<(const vlong& x, const vlong& y) { return x.cf(y) < 0; }
    friend bool operator>(const vlong& x, const vlong& y) { return x.cf(y) > 0; }
    friend bool operator<=(const vlong& x, const vlong& y) { return x.cf(y) <= 0; }
    friend bool operator>=(const vlong& x, const vlong& y) { return x.cf(y) >= 0; }
    friend vlong abs(const vlong& x);

    // True while another vlong shares the value (for tests of the sharing).
    bool shares_value_with(const vlong& x) const { return value == x.value; }

private:
    vlong_value* value;
    uint32_t negative = 0;

    int cf(const vlong& x) const;
    // this + x, x taken with the sign xneg.
    void add_signed(const vlong& x, uint32_t xneg);
    // Gives this vlong a value of its own before a change.
    void docopy();
    static void divide(const vlong& x, const vlong& y, vlong* q, vlong* r);
    friend class monty;
};
// NOLINTEND(clang-analyzer-cplusplus.NewDelete)

// Montgomery context for one odd modulus.
class monty {
public:
    explicit monty(const vlong& m);
    void mul(vlong& x, const vlong& y);
    vlong exp(const vlong& x, const vlong& e);

private:
    vlong m, n1, T, k;  // n1: nprime
    uint32_t N = 0;     // bits of R
    vlong R, R1;
};

// x^e mod m for an odd m; 0 for an even or zero modulus.
vlong modexp(const vlong& x, const vlong& e, const vlong& m);
// The inverse of a modulo m (0 for a zero modulus).
vlong modinv(const vlong& a, const vlong& m);
vlong gcd(const vlong& a, const vlong& b);
vlong pow2(uint32_t n);
// The parity of the set bits of x AND y.
int product(const vlong& x, const vlong& y);
// A square root of g modulo the odd prime p.
vlong sqrt(const vlong& g, const vlong& p);
// V_k of the Lucas sequence with parameters P and Z, modulo p.
vlong lucas(const vlong& P, const vlong& Z, const vlong& k, const vlong& p);
int is_probable_prime(const vlong& n);
// The value in decimal on the console.
void print(const vlong& x);

class prime_factory {
public:
    explicit prime_factory(uint32_t limit = 2000);
    ~prime_factory();
    prime_factory(const prime_factory&) = delete;
    prime_factory& operator=(const prime_factory&) = delete;

    // The first probable prime at or above start.
    vlong find_prime(vlong& start);
    // Divides the small primes out of n into cofactor while n stays at or
    // above limit; tells whether what is left is a probable prime.
    int make_prime(vlong& n, vlong& cofactor, const vlong& limit);
    // The first n at or above start with n and 2n + 1 both probable primes;
    // prints its distance from start.
    vlong find_special(const vlong& start);

    uint32_t count() const { return np; }
    uint32_t prime(uint32_t i) const { return pl[i]; }

private:
    uint32_t np = 0;
    uint32_t* pl = nullptr;
};

class public_key {
public:
    vlong m, e;
    vlong encrypt(const vlong& plain) const;
};

class private_key : public public_key {
public:
    vlong p, q;
    // Each seed text's characters are base-256 digits, the first the most
    // significant; length bytes of each are used.
    void create(const char* r1, const char* r2);
    void create(const unsigned char* r1, unsigned len1, const unsigned char* r2, unsigned len2);
    vlong decrypt(const vlong& cipher) const;
};
