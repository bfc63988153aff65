/*
 * Arithmetic on large integers, and the RSA key making and decryption built on it. flex_unit and
 * vlong_value work on magnitudes, least significant word first: n words are in use with a non-zero
 * top word, z are allocated, and operations trim to keep that so. vlong adds a sign and shares one
 * magnitude between copies, so a method that changes it calls docopy first. Above these, monty
 * does the modular powers that modexp offers to the prime test, and prime_factory sieves
 * candidates before that test for private_key::create.
 */
#include "diagnostics/security/vlong.h"

#include <cassert>
#include <ctime>

#include "platform/monitor.h"

// ---- flex_unit ----

namespace {

void wipe(uint32_t* a, uint32_t count) {
    // volatile: the compiler must not drop the stores before the free.
    volatile uint32_t* p = a;
    for (uint32_t i = 0; i < count; i++) p[i] = 0;
}

}  // namespace

flex_unit::~flex_unit() {
    // All z allocated words are cleared, not just the n in use, since trimmed words can still hold
    // old digits.
    wipe(a, z);
    delete[] a;
}

void flex_unit::reserve(uint32_t x) {
    // Storage grows and is not given back, which lets a number reused in a loop settle at one
    // allocation.
    if (x <= z) return;
    uint32_t* na = new uint32_t[x];
    for (uint32_t i = 0; i < n; i++) na[i] = a[i];
    for (uint32_t i = n; i < x; i++) na[i] = 0;
    wipe(a, z);
    delete[] a;
    a = na;
    z = x;
}

void flex_unit::trim() {
    while (n > 0 && a[n - 1] == 0) n--;
}

void flex_unit::set(uint32_t i, uint32_t x) {
    if (i < n) {
        a[i] = x;
        if (x == 0) trim();
    } else if (x) {
        reserve(i + 1);
        // Words between n and i may be left over from a longer, trimmed value, so they are cleared
        // before they count as digits.
        for (uint32_t j = n; j < i; j++) a[j] = 0;
        a[i] = x;
        n = i + 1;
    }
}

void flex_unit::fast_mul(const flex_unit& x, const flex_unit& y, uint32_t keep) {
    // The caller never passes this as x or y.
    uint32_t limit = (keep + 31) / 32;
    reserve(limit);
    // The loops below add into these words, so they must start at zero.
    for (uint32_t i = 0; i < limit; i++) a[i] = 0;
    // The short way applies when both operands are the same object and the whole square fits; a
    // truncated product takes the general way.
    if (&x == &y && limit >= 2 * x.n) {
        square(x);
        return;
    }
    uint32_t min = x.n < limit ? x.n : limit;
    for (uint32_t i = 0; i < min; i++) {
        uint64_t m = x.a[i];
        uint32_t jmax = y.n < limit - i ? y.n : limit - i;
        uint64_t carry = 0;
        uint32_t j = 0;
        for (; j < jmax; j++) {
            // This cannot overflow: (2^32 - 1)^2 plus two more words of at most 2^32 - 1 is
            // exactly 2^64 - 1.
            uint64_t t = m * y.a[j] + a[i + j] + carry;
            a[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        for (uint32_t k = i + j; carry && k < limit; k++) {
            uint64_t t = uint64_t(a[k]) + carry;
            a[k] = uint32_t(t);
            carry = t >> 32;
        }
    }
    // Makes the result the product mod 2^keep. For keep 40 the limit is 2 words, and the upper one
    // keeps its low 8 bits.
    if (limit && keep % 32) a[limit - 1] &= (1u << (keep % 32)) - 1;
    n = limit;
    trim();
}

void flex_unit::square(const flex_unit& x) {
    // Each cross product once, doubled, then the squares: half the work of
    // a general product. this holds 2 * x.n zeroed words.
    const uint32_t n2 = 2 * x.n;
    for (uint32_t i = 0; i < x.n; i++) {
        uint64_t m = x.a[i], carry = 0;
        for (uint32_t j = i + 1; j < x.n; j++) {
            uint64_t t = m * x.a[j] + a[i + j] + carry;
            a[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        // Assigned, not added: no earlier row has reached this word yet.
        a[i + x.n] = uint32_t(carry);
    }
    uint32_t top = 0;
    for (uint32_t i = 0; i < n2; i++) {
        uint32_t w = a[i];
        // The doubled cross products are no larger than the square itself, so no bit is lost from
        // the top word.
        a[i] = (w << 1) | top;
        top = w >> 31;
    }
    uint64_t carry = 0;
    for (uint32_t i = 0; i < x.n; i++) {
        uint64_t sq = uint64_t(x.a[i]) * x.a[i];
        uint64_t lo = uint64_t(a[2 * i]) + uint32_t(sq) + carry;
        a[2 * i] = uint32_t(lo);
        uint64_t hi = uint64_t(a[2 * i + 1]) + (sq >> 32) + (lo >> 32);
        a[2 * i + 1] = uint32_t(hi);
        carry = hi >> 32;
    }
    n = n2;
    trim();
}

// ---- vlong_value ----

uint32_t vlong_value::bits() const {
    // Zero has no top word to look at.
    if (n == 0) return 0;
    uint32_t x = a[n - 1];
    uint32_t b = 0;
    if (x >> 16) {
        b += 16;
        x >>= 16;
    }
    if (x >> 8) {
        b += 8;
        x >>= 8;
    }
    static const uint8_t kLen[256] = {
#define L2(n) n, n
#define L4(n) L2(n), L2(n)
#define L8(n) L4(n), L4(n)
#define L16(n) L8(n), L8(n)
#define L32(n) L16(n), L16(n)
#define L64(n) L32(n), L32(n)
#define L128(n) L64(n), L64(n)
        0,      1,      L2(2),  L4(3),  L8(4),
        L16(5), L32(6), L64(7), L128(8)
#undef L2
#undef L4
#undef L8
#undef L16
#undef L32
#undef L64
#undef L128
    };
    // A top word of 0x1234 is shifted down to 0x12 with b = 8; the table gives 5 for that, so it
    // counts 13 bits, and each lower word adds 32.
    return 32 * (n - 1) + b + kLen[x];
}

int vlong_value::cf(const vlong_value& x) const {
    // Comparing word counts first is valid only because neither number has leading zero words.
    if (n > x.n) return 1;
    if (n < x.n) return -1;
    for (uint32_t i = n; i-- > 0;) {
        if (a[i] > x.a[i]) return 1;
        if (a[i] < x.a[i]) return -1;
    }
    return 0;
}

void vlong_value::shl() {
    uint32_t carry = 0;
    // The old count is kept because set changes n on the way, and the loop runs one word past it
    // to store the last carry. Doubling 0x80000000 first trims the number to nothing, then set(1,
    // 1) brings word 0 back as zero.
    uint32_t N = n;
    for (uint32_t i = 0; i <= N; i++) {
        uint32_t u = get(i);
        set(i, (u << 1) + carry);
        carry = u >> 31;
    }
}

int vlong_value::shr() {
    uint32_t carry = 0;
    for (uint32_t i = n; i-- > 0;) {
        uint32_t u = a[i];
        a[i] = (u >> 1) + (carry << 31);
        carry = u & 1;
    }
    trim();
    // The bit that fell out at the bottom; ror puts it back at the top.
    return int(carry);
}

void vlong_value::shr(uint32_t count) {
    uint32_t delta = count / 32;
    count %= 32;
    if (delta >= n) {
        n = 0;
        return;
    }
    for (uint32_t i = 0; i + delta < n; i++) {
        uint32_t u = a[i + delta];
        // A shift by 32 - 0 would be undefined, so whole-word shifts just move the words.
        if (count) {
            u >>= count;
            u += get(i + delta + 1) << (32 - count);
        }
        a[i] = u;
    }
    n -= delta;
    trim();
}

void vlong_value::add(const vlong_value& x) {
    uint32_t max = n > x.n ? n : x.n;
    reserve(max + 1);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < max + 1; i++) {
        // A word of this past n reads as zero whatever the storage holds. x may be this same
        // number, as when monty doubles R: both words are read before one is written.
        uint64_t t = uint64_t(i < n ? a[i] : 0) + x.get(i) + carry;
        a[i] = uint32_t(t);
        carry = t >> 32;
    }
    n = max + 1;
    trim();
}

// Requires x to be no larger than this, which callers settle with cf beforehand; a borrow out of
// the top word would be lost.
void vlong_value::subtract(const vlong_value& x) {
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < n; i++) {
        // Taken in 64 bits, since a word of 0xFFFFFFFF plus the borrow would wrap to 0 in 32.
        uint64_t sub = uint64_t(x.get(i)) + borrow;
        uint32_t u = a[i];
        borrow = uint64_t(u) < sub;
        a[i] = uint32_t(u - sub);
    }
    trim();
}

void vlong_value::init(uint32_t x) {
    clear();
    set(0, x);
}

void vlong_value::copy(const vlong_value& x) {
    clear();
    reserve(x.n);
    for (uint32_t i = 0; i < x.n; i++) a[i] = x.a[i];
    n = x.n;
}

// A product has at most as many bits as its factors together, so nothing is cut off.
void vlong_value::mul(const vlong_value& x, const vlong_value& y) { fast_mul(x, y, x.bits() + y.bits()); }

void vlong_value::divide(const vlong_value& x, const vlong_value& y, vlong_value& rem) {
    // Word by word (normalised long division), not bit by bit: the same
    // quotient and remainder at a fraction of the cost.
    init(0);
    // Set first, so that a dividend smaller than the divisor can return at once with quotient 0
    // and itself as remainder. Neither this nor rem may be x or y, as both are overwritten.
    rem.copy(x);
    // Callers never divide by zero (checked above this layer).
    if (y.is_zero() || x.cf(y) < 0) return;
    const uint32_t n = y.n, m = x.n - y.n;
    if (n == 1) {
        uint64_t r = 0, d = y.a[0];
        reserve(x.n);
        for (uint32_t i = x.n; i-- > 0;) {
            // r is below d, so the quotient of each step fits one word.
            uint64_t cur = (r << 32) | x.a[i];
            a[i] = uint32_t(cur / d);
            r = cur % d;
        }
        this->n = x.n;
        trim();
        rem.init(uint32_t(r));
        return;
    }
    // Shifting both numbers until the divisor's top bit is set keeps the estimate from its top
    // word at most two too large. Quotient digits are unaffected, and the remainder is shifted
    // back at the end.
    const int s = __builtin_clz(y.a[n - 1]);
    uint32_t* vn = new uint32_t[n];
    uint32_t* un = new uint32_t[x.n + 1];
    for (uint32_t i = n; i-- > 1;) vn[i] = (y.a[i] << s) | (s ? uint32_t(uint64_t(y.a[i - 1]) >> (32 - s)) : 0);
    vn[0] = y.a[0] << s;
    // The dividend gets one more word for the bits its shift pushes out.
    un[x.n] = s ? uint32_t(uint64_t(x.a[x.n - 1]) >> (32 - s)) : 0;
    for (uint32_t i = x.n; i-- > 1;) un[i] = (x.a[i] << s) | (s ? uint32_t(uint64_t(x.a[i - 1]) >> (32 - s)) : 0);
    un[0] = x.a[0] << s;
    reserve(m + 1);
    for (uint32_t i = 0; i <= m; i++) a[i] = 0;
    constexpr uint64_t b = 1ull << 32;
    for (uint32_t j = m + 1; j-- > 0;) {
        uint64_t num = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
        uint64_t qhat = num / vn[n - 1], rhat = num % vn[n - 1];
        // The divisor's second word corrects the estimate. Once rhat needs more than 32 bits the
        // test could no longer hold, hence the break; testing qhat >= b first keeps the product
        // within 64 bits.
        while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            qhat--;
            rhat += vn[n - 1];
            if (rhat >= b) break;
        }
        int64_t k = 0, t = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint64_t p = qhat * vn[i];
            t = int64_t(un[i + j]) - k - int64_t(p & 0xFFFFFFFFu);
            un[i + j] = uint32_t(t);
            // k carries the high half of the product together with the borrow, which t >> 32 gives
            // as 0 or a negative number.
            k = int64_t(p >> 32) - (t >> 32);
        }
        t = int64_t(un[j + n]) - k;
        un[j + n] = uint32_t(t);
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            qhat--;
            uint64_t c = 0;
            for (uint32_t i = 0; i < n; i++) {
                uint64_t sum = uint64_t(un[i + j]) + vn[i] + c;
                un[i + j] = uint32_t(sum);
                c = sum >> 32;
            }
            // The carry from adding back cancels the borrow that made t negative, and what passes
            // 32 bits is dropped.
            un[j + n] = uint32_t(un[j + n] + c);
        }
        a[j] = uint32_t(qhat);
    }
    // The local n is the divisor's word count, so the member needs this->.
    this->n = m + 1;
    trim();
    rem.clear();
    rem.reserve(n);
    for (uint32_t i = 0; i < n; i++) rem.a[i] = (un[i] >> s) | (s ? uint32_t(uint64_t(un[i + 1]) << (32 - s)) : 0);
    rem.n = n;
    rem.trim();
    // The working copies hold the operands' digits, which can be private numbers.
    wipe(un, x.n + 1);
    wipe(vn, n);
    delete[] un;
    delete[] vn;
}

void vlong_value::and_with(const vlong_value& x) {
    // Words beyond the shorter operand would be and-ed with zero, so they are dropped.
    if (x.n < n) n = x.n;
    for (uint32_t i = 0; i < n; i++) a[i] &= x.a[i];
    trim();
}

void vlong_value::xor_with(const vlong_value& x) {
    uint32_t max = n > x.n ? n : x.n;
    reserve(max);
    for (uint32_t i = 0; i < max; i++) a[i] = get(i) ^ x.get(i);
    n = max;
    trim();
}

// ---- vlong ----

// The analyser does not follow the share count: it takes a value released by
// one vlong as freed for the others that still share it.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDelete)

vlong::vlong(uint32_t x) : value(new vlong_value) { value->init(x); }

// share counts the holders beyond the first: 0 means a single owner, which may change the value or
// delete it.
vlong::vlong(const vlong& x) : value(x.value), negative(x.negative) { value->share++; }

vlong& vlong::operator=(const vlong& x) {
    if (this == &x) return *this;
    if (value == x.value) {
        negative = x.negative;
        return *this;
    }
    if (value->share)
        value->share--;
    else
        delete value;
    value = x.value;
    value->share++;
    negative = x.negative;
    return *this;
}

vlong::~vlong() {
    if (value->share)
        value->share--;
    else
        delete value;
}

void vlong::docopy() {
    // Must come before a write to value; otherwise every vlong sharing it would change too. The
    // others keep the old value, and this one goes on with its own copy.
    if (value->share) {
        value->share--;
        vlong_value* nv = new vlong_value;
        nv->copy(*value);
        value = nv;
    }
}

void vlong::load(const uint32_t* words, uint32_t count) {
    docopy();
    value->clear();
    value->reserve(count);
    for (uint32_t i = 0; i < count; i++) value->a[i] = words[i];
    value->n = count;
    value->trim();
    negative = 0;
}

void vlong::store(uint32_t* words, uint32_t count) const {
    // Words above the number's length are written as zero, and a count below its length cuts the
    // high words.
    for (uint32_t i = 0; i < count; i++) words[i] = value->get(i);
}

void vlong::setbit(uint32_t i) {
    docopy();
    value->set(i / 32, value->get(i / 32) | (1u << (i % 32)));
}

void vlong::clearbit(uint32_t i) {
    docopy();
    value->set(i / 32, value->get(i / 32) & ~(1u << (i % 32)));
}

void vlong::rol(uint32_t n) {
    docopy();
    value->shl();
    // After the shift, bit n holds what left an n-bit number: with n 4, 1001 becomes 10010 and
    // then 0011. The number must be below 2^n beforehand.
    if (n && bit(n)) {
        clearbit(n);
        setbit(0);
    }
}

void vlong::ror(uint32_t n) {
    docopy();
    int low = value->shr();
    if (low && n) setbit(n - 1);
}

int vlong::cf(const vlong& x) const {
    // Zero is never negative, whatever its flag says.
    bool neg = negative && !is_zero();
    bool xneg = x.negative && !x.is_zero();
    if (neg != xneg) return neg ? -1 : 1;
    int c = value->cf(*x.value);
    // Between two negative numbers the larger magnitude is the smaller number: 5 against 3 gives
    // 1, so -5 against -3 gives -1.
    return neg ? -c : c;
}

// The sign of x comes separately so that subtraction can pass it flipped without copying x. Equal
// signs add magnitudes; otherwise the smaller is taken from the larger: 3 and -5 take the last
// branch, giving 2 with a minus sign.
void vlong::add_signed(const vlong& x, uint32_t xneg) {
    if (negative == xneg) {
        docopy();
        value->add(*x.value);
    } else if (value->cf(*x.value) >= 0) {
        docopy();
        value->subtract(*x.value);
    } else {
        // |x| > |this|: the result has x's magnitude less ours, and x's sign.
        vlong r = x;
        r.docopy();
        r.value->subtract(*value);
        *this = r;
        negative = xneg;
    }
    if (is_zero()) negative = 0;
}

vlong& vlong::operator+=(const vlong& x) {
    add_signed(x, x.negative);
    return *this;
}

vlong& vlong::operator-=(const vlong& x) {
    add_signed(x, x.is_zero() ? 0 : 1 - x.negative);
    return *this;
}

vlong& vlong::operator&=(const vlong& x) {
    // Bitwise operators work on magnitudes and leave the left operand's sign as it is.
    docopy();
    value->and_with(*x.value);
    return *this;
}

vlong& vlong::operator^=(const vlong& x) {
    docopy();
    value->xor_with(*x.value);
    return *this;
}

vlong& vlong::operator>>=(uint32_t n) {
    docopy();
    value->shr(n);
    return *this;
}

vlong vlong::operator<<(uint32_t n) const {
    vlong r = *this;
    r.docopy();
    uint32_t words = n / 32;
    n %= 32;
    if (words && !r.is_zero()) {
        vlong_value* v = r.value;
        uint32_t old = v->n;
        v->reserve(old + words);
        // From the top down, so that no word is overwritten before it has moved. A shift by 70
        // moves 2 words here and leaves 6 single-bit steps.
        for (uint32_t i = old; i-- > 0;) v->a[i + words] = v->a[i];
        for (uint32_t i = 0; i < words; i++) v->a[i] = 0;
        v->n = old + words;
    }
    for (uint32_t i = 0; i < n; i++) r.value->shl();
    return r;
}

vlong operator+(const vlong& x, const vlong& y) {
    vlong r = x;
    r += y;
    return r;
}

vlong operator-(const vlong& x, const vlong& y) {
    vlong r = x;
    r -= y;
    return r;
}

vlong operator*(const vlong& x, const vlong& y) {
    vlong r;
    r.value->mul(*x.value, *y.value);
    r.negative = (x.negative ^ y.negative) && !r.is_zero();
    return r;
}

void vlong::divide(const vlong& x, const vlong& y, vlong* q, vlong* r) {
    // Fresh results, so q or r may point at x or y. The quotient is cut toward zero and the
    // remainder takes the sign of x: -7 by 3 gives -2 and -1.
    vlong qq, rr;
    qq.value->divide(*x.value, *y.value, *rr.value);
    qq.negative = (x.negative ^ y.negative) && !qq.is_zero();
    rr.negative = x.negative && !rr.is_zero();
    if (q) *q = qq;
    if (r) *r = rr;
}

vlong operator/(const vlong& x, const vlong& y) {
    vlong q;
    // Callers never divide by zero: debug builds stop; others answer 0.
    assert(!y.is_zero() && "division by zero");
    if (y.is_zero()) return q;
    vlong::divide(x, y, &q, nullptr);
    return q;
}

vlong operator%(const vlong& x, const vlong& y) {
    vlong r;
    assert(!y.is_zero() && "division by zero");
    if (y.is_zero()) return r;
    vlong::divide(x, y, nullptr, &r);
    return r;
}

vlong operator&(const vlong& x, const vlong& y) {
    vlong r = x;
    r &= y;
    return r;
}

vlong operator^(const vlong& x, const vlong& y) {
    vlong r = x;
    r ^= y;
    return r;
}

vlong abs(const vlong& x) {
    vlong r = x;
    // Only the flag differs, so the copy can go on sharing the magnitude.
    r.negative = 0;
    return r;
}

// NOLINTEND(clang-analyzer-cplusplus.NewDelete)

// ---- Montgomery ----

namespace {

// x mod 2^bits.
vlong low_bits(const vlong& x, uint32_t bits) {
    vlong r = x;
    // For 4 bits the mask is 16 - 1, binary 1111.
    vlong mask = pow2(bits) - vlong(1);
    return r & mask;
}

}  // namespace

// Needs an odd M above 1. R becomes the first power of two beyond it: for M = 7, R = 8 and N = 3.
monty::monty(const vlong& M) : m(M), R(1) {
    while (R < M) {
        R += R;
        N++;
    }
    // m^-1 mod R by Newton's step x = x(2 - mx), which doubles the bits
    // that are right each time (Euclid's algorithm costs far more here).
    vlong inv = 1;
    // An odd m is its own inverse in the lowest bit, so 1 is a start with one right bit. For 7 mod
    // 8 the steps give 3, then 7, and 7 * 7 = 49 = 1 mod 8. R is added within the step to keep the
    // factor positive.
    for (uint32_t good = 1; good < N; good *= 2) {
        vlong t = low_bits(m * inv, N);
        inv = low_bits(inv * (R + vlong(2) - t), N);
    }
    n1 = R - inv;
    // m * inv = 1 + t R, so R^-1 = -t mod m, which is (R - m)^-1 mod m.
    vlong t = (m * inv - vlong(1));
    t >>= N;
    R1 = t.is_zero() ? vlong(0) : m - t % m;
}

void monty::mul(vlong& x, const vlong& y) {
    // T = x*y; k = (T*n1) mod R; x = (T + k*m) / R. T and k are this
    // context's own and keep their words between calls: no allocation here.
    x.docopy();
    T.value->fast_mul(*x.value, *y.value, N * 2);
    k.value->fast_mul(*T.value, *n1.value, N);
    // x can be reused as the output because its old value, and y's when both are one, were last
    // needed for T.
    x.value->fast_mul(*k.value, *m.value, N * 2);
    x.value->add(*T.value);
    x.value->shr(N);
    // The sum shifted down is below 2m, so one subtraction is enough. With m 7, R 8 and n1 1, 3
    // times 5 gives T = 15, k = 7, (15 + 49) / 8 = 8, and so 1.
    if (x.value->cf(*m.value) >= 0) x.value->subtract(*m.value);
}

vlong monty::exp(const vlong& x, const vlong& e) {
    // The exponent four bits at a time from the top, over a table of the
    // first sixteen powers: the same power as bit by bit, with a quarter of
    // the multiplications.
    vlong one = R - m;  // 1 in Montgomery form
    vlong table[16];
    table[0] = one;
    // Multiplying by R brings the base into Montgomery form, in which mul keeps its products.
    table[1] = (x * R) % m;
    for (int i = 2; i < 16; i++) {
        table[i] = table[i - 1];
        mul(table[i], table[1]);
    }
    vlong result = one;
    uint32_t bits = e.bits();
    // Rounded up so that the first digit is a full four bits: 65537 has 17 bits, top is 20, and
    // the digits are 1, 0, 0, 0, 1. The result is still 1 at the first digit, so squaring starts
    // at the second.
    uint32_t top = (bits + 3) / 4 * 4;
    for (uint32_t i = top; i > 0; i -= 4) {
        if (i != top)
            for (int s = 0; s < 4; s++) mul(result, result);
        uint32_t w = uint32_t(e.bit(i - 1) << 3 | e.bit(i - 2) << 2 | e.bit(i - 3) << 1 | e.bit(i - 4));
        if (w) mul(result, table[w]);
    }
    // Multiplying by the inverse of R leaves Montgomery form again.
    return (result * R1) % m;
}

vlong modexp(const vlong& x, const vlong& e, const vlong& m) {
    // Montgomery needs an odd modulus above 1.
    if (!m.bit(0) || m <= vlong(1)) {
        assert(false && "modexp needs an odd modulus");
        return vlong(0);
    }
    if (e.is_zero()) return vlong(1) % m;
    monty me(m);
    // The base is reduced first, since the single subtraction in monty::mul relies on operands
    // below m.
    return me.exp(abs(x) % m, e);
}

vlong modinv(const vlong& a, const vlong& m) {
    if (m.is_zero()) return vlong(0);
    // Throughout, b = i * a and c = j * a mod m. When c reaches 0, b is the greatest common
    // divisor, so i is an inverse only if that is 1. For a = 3, m = 20, i goes 0, 1, -6, 7, and 3
    // * 7 = 21.
    vlong j = 1, i = 0, b = m, c = a, x, y;
    while (!c.is_zero()) {
        x = b / c;
        y = b - x * c;
        b = c;
        c = y;
        y = j;
        j = i - j * x;
        i = y;
    }
    // The coefficient can end negative; one m brings it into range.
    if (i < vlong(0)) i += m;
    return i;
}

vlong gcd(const vlong& a, const vlong& b) {
    vlong x = a, y = b;
    for (;;) {
        // The two take turns as divisor, and whichever is left when the other reaches zero is the
        // answer.
        if (y.is_zero()) return x;
        x = x % y;
        if (x.is_zero()) return y;
        y = y % x;
    }
}

vlong pow2(uint32_t n) {
    vlong r;
    r.setbit(n);
    return r;
}

int product(const vlong& x, const vlong& y) {
    vlong t = x & y;
    uint32_t w = 0;
    // Folding the words with xor keeps the parity of the count of set bits, so one parity at the
    // end covers the whole number.
    for (uint32_t i = 0; i < t.get_nunits(); i++) w ^= t.word(i);
    return __builtin_parity(w);
}

vlong lucas(const vlong& P, const vlong& Z, const vlong& k, const vlong& p) {
    // V_0 = 2, V_1 = P; V_2n = V_n^2 - 2Q^n, V_2n+1 = V_n V_n+1 - P Q^n.
    vlong V0 = 2, V1 = P % p, Qk = 1, Q = Z % p;
    vlong two = 2;
    // V0 and V1 hold V_n and V_n+1, and Qk holds Q^n, for the n spelled by the bits of k read so
    // far. p * p is added before each subtraction because % would pass on a negative sign.
    for (uint32_t i = k.bits(); i-- > 0;) {
        if (k.bit(i)) {
            V0 = (V0 * V1 + p * p - P % p * Qk % p) % p;
            V1 = (V1 * V1 + p * p - two * Qk * Q % p) % p;
            Qk = Qk * Qk % p * Q % p;
        } else {
            V1 = (V0 * V1 + p * p - P % p * Qk % p) % p;
            V0 = (V0 * V0 + p * p - two * Qk % p) % p;
            Qk = Qk * Qk % p;
        }
    }
    return V0;
}

// p must be a prime. The root is not checked, so for a g without one the result means nothing; a
// caller in doubt has to square it.
vlong sqrt(const vlong& g, const vlong& p) {
    vlong result;
    if (p % vlong(4) == vlong(3)) {
        // For p = 7 and g = 2: 2^(1 + 1) = 4, and 4 * 4 = 16 = 2 mod 7.
        result = modexp(g, p / vlong(4) + vlong(1), p);
    } else if (p % vlong(8) == vlong(5)) {
        vlong g2 = g * vlong(2) % p;
        vlong gamma = modexp(g2, p / vlong(8), p);
        // i is a square root of -1 when g has a root. For p = 13, g = 3: g2 and gamma are 6, i is
        // 8, and the result is 5 * 20 mod 13 = 9, whose square 81 is 3.
        vlong i = g2 * gamma * gamma % p;
        result = g * gamma % p * (i + p - vlong(1)) % p;
    } else {
        // Find h with h^2 - 4g a non-residue, then V_{(p+1)/2}(h, g) / 2.
        vlong h = 1;
        vlong half_p = p / vlong(2);
        for (;;) {
            vlong d = (h * h + p * vlong(4) - vlong(4) * (g % p)) % p;
            // By Euler's criterion a power of p - 1 marks d as a non-residue, which the Lucas
            // formula needs.
            if (!d.is_zero() && modexp(d, half_p, p) == p - vlong(1)) break;
            h += vlong(1);
        }
        result = lucas(h, g, (p + vlong(1)) / vlong(2), p);
        result = result * modinv(vlong(2), p) % p;
    }
    return result;
}

namespace {

// The probable-prime test's own generator, so the runtime's rand() that the
// display effects use is never reseeded here.
uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

int is_probable_prime(const vlong& n) {
    static const uint32_t kBases[] = {2, 3, 5, 7};
    if (n < vlong(2)) return 0;
    for (uint32_t b : kBases) {
        // Tested before oddness, so that 2 itself passes; and before the power, so that a base is
        // not a multiple of the prime under test. A composite mostly ends here, ahead of the
        // hundred costlier rounds.
        if (n == vlong(b)) return 1;
        if (!n.bit(0)) return 0;
        if (modexp(vlong(b), n - vlong(1), n) != vlong(1)) return 0;
    }
    static uint64_t calls = 0;
    // The call count makes the bases differ between calls within the same second.
    uint64_t state = uint64_t(std::time(nullptr)) ^ (++calls << 32);
    vlong nm1 = n - vlong(1);
    vlong d = nm1;
    uint32_t s = 0;
    // Splits n - 1 into d * 2^s with d odd: for 13 that is 3 * 2^2.
    while (!d.bit(0)) {
        d >>= 1;
        s++;
    }
    for (int trial = 0; trial < 100; trial++) {
        vlong a;
        while (a < n) a = a * vlong(32767) + vlong(uint32_t(next_random(state) & 0x7FFF));
        // Within 1 .. n - 1: a base of n itself would call every prime
        // composite (one chance in n, which small primes notice).
        vlong base = vlong(1) + a % nm1;
        vlong x = modexp(base, d, n);
        if (x == vlong(1) || x == nm1) continue;
        bool passed = false;
        for (uint32_t j = 1; j < s; j++) {
            x = x * x % n;
            if (x == nm1) {
                passed = true;
                break;
            }
            // Reaching 1 without passing n - 1 means a square root of 1 other than 1 and -1, which
            // a prime modulus does not have.
            if (x == vlong(1)) break;
        }
        if (!passed) return 0;
    }
    return 1;
}

namespace {

void print_digits(const vlong& x) {
    vlong ten = 10;
    // The higher digits are printed first by recursion, one level per decimal digit: up to 116 for
    // a 384-bit number.
    if (x >= ten) print_digits(x / ten);
    mon_printf("%d", int((x % ten).to_unsigned()));
}

}  // namespace

void print(const vlong& x) {
    if (x.is_negative() && !x.is_zero()) mon_printf("-");
    print_digits(abs(x));
}

// ---- primes ----

prime_factory::prime_factory(uint32_t limit) {
    bool* composite = new bool[limit + 1]();
    for (uint32_t i = 2; i <= limit; i++) {
        if (composite[i]) continue;
        np++;
        // Smaller multiples of i have a smaller prime factor and are struck already.
        for (uint32_t j = i * i; j <= limit; j += i) composite[j] = true;
    }
    pl = new uint32_t[np];
    uint32_t k = 0;
    for (uint32_t i = 2; i <= limit; i++)
        if (!composite[i]) pl[k++] = i;
    delete[] composite;
}

prime_factory::~prime_factory() { delete[] pl; }

// Returns the first probable prime at or above start, and moves the caller's start along by whole
// windows. start should lie above the listed primes, because the sieve strikes a listed prime
// itself as a multiple.
vlong prime_factory::find_prime(vlong& start) {
    constexpr uint32_t kWindow = 1000;
    bool* b = new bool[kWindow];
    for (;;) {
        for (uint32_t i = 0; i < kWindow; i++) b[i] = true;
        for (uint32_t i = 0; i < np; i++) {
            uint32_t p = pl[i];
            uint32_t r = (start % vlong(p)).to_unsigned();
            // The offset of the first multiple of p: for start 100 and p 7, r is 2 and j begins at
            // 5, which is 105.
            for (uint32_t j = (p - r) % p; j < kWindow; j += p) b[j] = false;
        }
        for (uint32_t i = 0; i < kWindow; i++) {
            if (!b[i]) continue;
            vlong candidate = start + vlong(i);
            if (is_probable_prime(candidate)) {
                delete[] b;
                return candidate;
            }
        }
        start += vlong(kWindow);
    }
}

int prime_factory::make_prime(vlong& n, vlong& cofactor, const vlong& limit) {
    for (uint32_t i = 0; i < np; i++) {
        vlong p = pl[i];
        // n times cofactor stays the same while small factors move across, as long as n does not
        // fall below limit. With 84, cofactor 1 and limit 5, and 2, 3 and 7 in the table, n ends
        // as 7 and cofactor as 12.
        while ((n % p).is_zero() && n / p >= limit) {
            n = n / p;
            cofactor = cofactor * p;
        }
    }
    return is_probable_prime(n);
}

vlong prime_factory::find_special(const vlong& start) {
    constexpr uint32_t kWindow = 1000;
    // One table strikes n, the other 2n + 1.
    bool* low = new bool[kWindow];
    bool* high = new bool[kWindow];
    vlong base = start;
    uint32_t distance = 0;
    for (;;) {
        for (uint32_t i = 0; i < kWindow; i++) low[i] = high[i] = true;
        for (uint32_t i = 0; i < np; i++) {
            uint32_t p = pl[i];
            uint32_t r = (base % vlong(p)).to_unsigned();
            for (uint32_t j = (p - r) % p; j < kWindow; j += p) low[j] = false;
            // 2(base + j) + 1 = 0 mod p  <=>  j = -1/2 - base mod p
            if (p == 2) continue;
            // 2n + 1 is odd, so 2 strikes nothing in that table. For p 7 and base 100: inv2 is 4,
            // target 3, r 2, so j0 is 1, and 2 * 101 + 1 = 203 = 7 * 29.
            uint32_t inv2 = (p + 1) / 2;                               // 2^-1 mod p
            uint32_t target = uint32_t((uint64_t(p - 1) * inv2) % p);  // j + r = -1/2 mod p
            uint32_t j0 = (target + p - r) % p;
            for (uint32_t j = j0; j < kWindow; j += p) high[j] = false;
        }
        for (uint32_t i = 0; i < kWindow; i++) {
            if (!low[i] || !high[i]) continue;
            vlong n = base + vlong(i);
            if (is_probable_prime(n) && is_probable_prime(n * vlong(2) + vlong(1))) {
                mon_printf("D=%u\n", distance + i);
                delete[] low;
                delete[] high;
                return n;
            }
        }
        base += vlong(kWindow);
        distance += kWindow;
    }
}

// ---- keys ----

vlong public_key::encrypt(const vlong& plain) const { return modexp(plain, e, m); }

void private_key::create(const char* r1, const char* r2) {
    // Each text ends at its first zero byte, so seeds that may contain one belong in the form with
    // lengths.
    unsigned l1 = 0, l2 = 0;
    while (r1[l1]) l1++;
    while (r2[l2]) l2++;
    create(reinterpret_cast<const unsigned char*>(r1), l1, reinterpret_cast<const unsigned char*>(r2), l2);
}

namespace {

vlong from_digits(const unsigned char* s, unsigned len) {
    vlong x;
    // The first byte is the most significant: 01 02 gives 258.
    for (unsigned i = 0; i < len; i++) x = x * vlong(256) + vlong(s[i]);
    return x;
}

}  // namespace

void private_key::create(const unsigned char* r1, unsigned len1, const unsigned char* r2, unsigned len2) {
    prime_factory pf;
    vlong s1 = from_digits(r1, len1), s2 = from_digits(r2, len2);
    p = pf.find_prime(s1);
    q = pf.find_prime(s2);
    if (p > q) {
        vlong t = p;
        p = q;
        q = t;
    }
    m = p * q;
    // e goes up in steps of two until it shares no factor with p - 1 or q - 1; otherwise it would
    // have no inverse and the key no private exponent.
    e = 65537;
    while (gcd(p - vlong(1), e) != vlong(1) || gcd(q - vlong(1), e) != vlong(1)) e += vlong(2);
}

vlong private_key::decrypt(const vlong& c) const {
    vlong one = 1;
    vlong d = modinv(e, (p - one) * (q - one));
    vlong u = modinv(p, q);
    // Two powers with moduli and exponents of half the size cost far less than one modulo m.
    vlong dp = d % (p - one), dq = d % (q - one);
    vlong a = modexp(c % p, dp, p);
    vlong b = modexp(c % q, dq, q);
    // Keeps b - a from being negative, as % would return a negative remainder.
    if (b < a) b += q;
    // Joins the halves into the one number that is a mod p and b mod q. For p 3, q 11, e 3 and c
    // 26: a is 2, b is 5, u is 4, so 2 + 3 * (3 * 4 mod 11) = 5, and 5^3 mod 33 is 26.
    return a + p * (((b - a) * u) % q);
}
