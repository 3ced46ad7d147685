#include "engine/base/money.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/normalize.h"

namespace ledgerloom {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// The decimal context: precision 28, exponents as the usual default context bounds them.
constexpr std::int64_t PRECISION = 28;
constexpr std::int64_t EMAX = 999999;
constexpr std::int64_t EMIN = -999999;
constexpr std::int64_t ETINY = EMIN - PRECISION + 1;  // smallest exponent of a result
constexpr std::int64_t ETOP = EMAX - PRECISION + 1;   // largest exponent of a full-length result

// Coefficients below 10^38 fit a 128-bit integer: every rounded result and every realistic amount.
constexpr int SMALL_DIGITS = 38;
// Operands whose exponents lie within this bound cannot reach the context's limits when their
// coefficients are small, so the fast paths need not check the limits.
constexpr std::int64_t SAFE_EXPONENT = 900000;

constexpr std::array<Uint128, SMALL_DIGITS + 1> make_powers_of_ten() {
  std::array<Uint128, SMALL_DIGITS + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}
constexpr std::array<Uint128, SMALL_DIGITS + 1> POW10 = make_powers_of_ten();

[[noreturn]] void throw_overflow() { throw Error("An amount is too large to compute with."); }

// Writes the decimal digits of `value` (at least one) into the end of `buffer`.
std::string_view write_digits(Uint128 value, char (&buffer)[40]) {
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

// ---------------------------------------------------------------------------------------------
// Unsigned integers of any length for the slow path: limbs of nine decimal digits, least
// significant first, without zero limbs at the top (zero has no limbs). Base 10^9 keeps the
// conversions from and to decimal text linear.
using Limbs = std::vector<std::uint32_t>;
constexpr std::uint32_t BASE = 1000000000;
constexpr std::int64_t BASE_DIGITS = 9;
constexpr std::uint32_t LIMB_POW10[BASE_DIGITS + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

void trim(Limbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

std::int64_t digit_count(const Limbs& a) {
  if (a.empty()) return 0;
  std::int64_t top = 1;
  for (std::uint32_t t = a.back(); t >= 10; t /= 10) ++top;
  return static_cast<std::int64_t>(a.size() - 1) * BASE_DIGITS + top;
}

Limbs limbs_from_digits(std::string_view digits) {
  Limbs out;
  out.reserve(digits.size() / BASE_DIGITS + 1);
  for (std::size_t end = digits.size(); end > 0;) {
    const std::size_t start = end >= BASE_DIGITS ? end - BASE_DIGITS : 0;
    std::uint32_t limb = 0;
    for (std::size_t i = start; i < end; ++i)
      limb = limb * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    out.push_back(limb);
    end = start;
  }
  trim(out);
  return out;
}

Limbs limbs_from_small(Uint128 value) {
  Limbs out;
  for (; value != 0; value /= BASE) out.push_back(static_cast<std::uint32_t>(value % BASE));
  return out;
}

std::string digits_from_limbs(const Limbs& a) {
  if (a.empty()) return "0";
  std::string out = std::to_string(a.back());
  for (std::size_t i = a.size() - 1; i-- > 0;) {
    const std::string limb = std::to_string(a[i]);
    out.append(BASE_DIGITS - limb.size(), '0');
    out += limb;
  }
  return out;
}

int compare(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void add_in_place(Limbs& a, const Limbs& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  std::uint32_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint32_t sum = a[i] + carry + (i < b.size() ? b[i] : 0);
    carry = sum >= BASE ? 1 : 0;
    a[i] = sum - carry * BASE;
    if (carry == 0 && i >= b.size()) break;
  }
  if (carry != 0) a.push_back(carry);
}

// Precondition: a >= b.
void subtract_in_place(Limbs& a, const Limbs& b) {
  std::uint32_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint32_t sub = borrow + (i < b.size() ? b[i] : 0);
    if (sub == 0 && i >= b.size()) break;
    if (a[i] >= sub) {
      a[i] -= sub;
      borrow = 0;
    } else {
      a[i] = a[i] + BASE - sub;
      borrow = 1;
    }
  }
  trim(a);
}

// a = a * factor + addend, with factor <= BASE.
void multiply_add_small(Limbs& a, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : a) {
    const std::uint64_t value = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(value % BASE);
    carry = value / BASE;
  }
  while (carry != 0) {
    a.push_back(static_cast<std::uint32_t>(carry % BASE));
    carry /= BASE;
  }
  trim(a);
}

// a = a / divisor; returns the remainder.
std::uint32_t divide_small(Limbs& a, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const std::uint64_t value = remainder * BASE + a[i];
    a[i] = static_cast<std::uint32_t>(value / divisor);
    remainder = value % divisor;
  }
  trim(a);
  return static_cast<std::uint32_t>(remainder);
}

Limbs multiply(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  std::vector<std::uint64_t> wide(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint64_t value = wide[i + j] + std::uint64_t{a[i]} * b[j] + carry;
      wide[i + j] = value % BASE;
      carry = value / BASE;
    }
    for (std::size_t k = i + b.size(); carry != 0; ++k) {
      const std::uint64_t value = wide[k] + carry;
      wide[k] = value % BASE;
      carry = value / BASE;
    }
  }
  Limbs out(wide.begin(), wide.end());
  trim(out);
  return out;
}

// a = a * 10^k.
void shift_left(Limbs& a, std::int64_t k) {
  if (a.empty() || k <= 0) return;
  a.insert(a.begin(), static_cast<std::size_t>(k / BASE_DIGITS), 0);
  multiply_add_small(a, LIMB_POW10[k % BASE_DIGITS], 0);
}

// a = a / 10^k, truncated.
void shift_right(Limbs& a, std::int64_t k) {
  if (k <= 0) return;
  const auto whole = static_cast<std::uint64_t>(k / BASE_DIGITS);
  if (whole >= a.size()) {
    a.clear();
    return;
  }
  a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole));
  divide_small(a, LIMB_POW10[k % BASE_DIGITS]);
}

// The decimal digit at position `pos` (0 is the units).
int digit_at(const Limbs& a, std::int64_t pos) {
  const auto limb = static_cast<std::uint64_t>(pos / BASE_DIGITS);
  if (limb >= a.size()) return 0;
  return static_cast<int>(a[limb] / LIMB_POW10[pos % BASE_DIGITS] % 10);
}

// Whether every digit below position `pos` is zero.
bool zero_below(const Limbs& a, std::int64_t pos) {
  const auto limb = static_cast<std::uint64_t>(pos / BASE_DIGITS);
  const std::size_t full = std::min<std::uint64_t>(limb, a.size());
  for (std::size_t i = 0; i < full; ++i) {
    if (a[i] != 0) return false;
  }
  return limb >= a.size() || a[limb] % LIMB_POW10[pos % BASE_DIGITS] == 0;
}

// a = a / 10^drop, rounded to an integer by `rounding`.
void round_off(Limbs& a, std::int64_t drop, Rounding rounding) {
  if (drop <= 0 || a.empty()) return;
  const int first_dropped = digit_at(a, drop - 1);
  const bool exact_half_or_less = zero_below(a, drop - 1);
  shift_right(a, drop);
  bool up = first_dropped > 5;
  if (first_dropped == 5) {
    up = !exact_half_or_less || rounding == Rounding::half_away_from_zero ||
         (!a.empty() && a[0] % 2 == 1);
  }
  if (up) multiply_add_small(a, 1, 1);
}

// quotient = a / b (b not zero); returns whether the division left a remainder. Knuth's long
// division (The Art of Computer Programming, 4.3.1, algorithm D) in base 10^9.
bool divide(const Limbs& a, const Limbs& b, Limbs& quotient) {
  if (compare(a, b) < 0) {
    quotient.clear();
    return !a.empty();
  }
  if (b.size() == 1) {
    quotient = a;
    return divide_small(quotient, b[0]) != 0;
  }
  // Scale both so that the divisor's top limb is at least BASE / 2; quotient digits guessed from
  // the top two limbs are then at most two too large.
  const auto scale = static_cast<std::uint32_t>(BASE / (std::uint64_t{b.back()} + 1));
  Limbs u = a;
  Limbs v = b;
  multiply_add_small(u, scale, 0);
  multiply_add_small(v, scale, 0);
  const std::size_t n = v.size();
  if (u.size() == a.size()) u.push_back(0);
  const std::size_t m = u.size() - n - 1;
  quotient.assign(m + 1, 0);
  const std::uint64_t top = v[n - 1];
  const std::uint64_t second = v[n - 2];
  for (std::size_t j = m + 1; j-- > 0;) {
    const std::uint64_t numerator = std::uint64_t{u[j + n]} * BASE + u[j + n - 1];
    std::uint64_t guess = numerator / top;
    std::uint64_t rest = numerator % top;
    while (guess >= BASE || guess * second > rest * BASE + u[j + n - 2]) {
      --guess;
      rest += top;
      if (rest >= BASE) break;
    }
    // u[j .. j+n] -= guess * v
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = guess * v[i] + carry;
      carry = product / BASE;
      std::int64_t value =
          std::int64_t{u[i + j]} - static_cast<std::int64_t>(product % BASE) - borrow;
      borrow = value < 0 ? 1 : 0;
      u[i + j] = static_cast<std::uint32_t>(value + borrow * std::int64_t{BASE});
    }
    std::int64_t last = std::int64_t{u[j + n]} - static_cast<std::int64_t>(carry) - borrow;
    if (last < 0) {
      // The guess was one too large: add the divisor back once.
      --guess;
      std::uint32_t add_carry = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t sum = u[i + j] + v[i] + add_carry;
        add_carry = sum >= BASE ? 1 : 0;
        u[i + j] = sum - add_carry * BASE;
      }
      last += add_carry;
    }
    u[j + n] = static_cast<std::uint32_t>(last);
    quotient[j] = static_cast<std::uint32_t>(guess);
  }
  trim(quotient);
  return std::any_of(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n),
                     [](std::uint32_t limb) { return limb != 0; });
}

// Appends `digits` with the decimal point after the first `dot` of them: with leading zeros after
// "0." when `dot` is not positive, with trailing zeros and no point when it is at or past the end.
void append_with_point(std::string& out, std::string_view digits, std::int64_t dot) {
  const auto n = static_cast<std::int64_t>(digits.size());
  if (dot <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dot), '0');
    out += digits;
  } else if (dot >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(dot - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(dot));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(dot));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A decimal being computed: exact until `finish` rounds it into the context.
struct MoneyAccess {
  struct Work {
    bool negative = false;
    std::int64_t exponent = 0;
    Limbs coefficient;
  };

  static bool is_small(const Money& m) { return m.digits_.empty(); }

  static bool is_safe(const Money& m) {
    return m.digits_.empty() && m.exponent_ >= -SAFE_EXPONENT && m.exponent_ <= SAFE_EXPONENT;
  }

  static Money make(bool negative, std::int64_t exponent, Uint128 coefficient) {
    Money m;
    m.negative_ = negative;
    m.exponent_ = static_cast<std::int32_t>(exponent);
    m.small_ = coefficient;
    return m;
  }

  static Work to_work(const Money& m) {
    Work w;
    w.negative = m.negative_;
    w.exponent = m.exponent_;
    w.coefficient = m.digits_.empty() ? limbs_from_small(m.small_) : limbs_from_digits(m.digits_);
    return w;
  }

  static Money from_work(const Work& w) {
    if (w.exponent < std::numeric_limits<std::int32_t>::min() ||
        w.exponent > std::numeric_limits<std::int32_t>::max()) {
      throw_overflow();
    }
    Money m;
    m.negative_ = w.negative;
    m.exponent_ = static_cast<std::int32_t>(w.exponent);
    if (digit_count(w.coefficient) <= SMALL_DIGITS) {
      for (std::size_t i = w.coefficient.size(); i-- > 0;)
        m.small_ = m.small_ * BASE + w.coefficient[i];
    } else {
      m.digits_ = digits_from_limbs(w.coefficient);
    }
    return m;
  }

  // Rounds an exact result into the context: at most 28 digits, halves to even, exponent range.
  static Money finish(Work w) {
    if (w.coefficient.empty()) {
      w.exponent = std::clamp(w.exponent, ETINY, EMAX);
      return from_work(w);
    }
    std::int64_t exp_min = digit_count(w.coefficient) + w.exponent - PRECISION;
    if (exp_min > ETOP) throw_overflow();
    exp_min = std::max(exp_min, ETINY);  // subnormal results keep fewer digits
    if (w.exponent < exp_min) {
      round_off(w.coefficient, exp_min - w.exponent, Rounding::half_even);
      w.exponent = exp_min;
      if (digit_count(w.coefficient) > PRECISION) {  // 99..9 rounded up to 10..0
        shift_right(w.coefficient, 1);
        ++w.exponent;
        if (w.exponent > ETOP) throw_overflow();
      }
    }
    return from_work(w);
  }

  // The coefficient's decimal digits ("0" for zero), in `buffer` when small.
  static std::string_view coefficient_digits(const Money& m, char (&buffer)[40]) {
    return m.digits_.empty() ? write_digits(m.small_, buffer) : std::string_view(m.digits_);
  }

  static Money with_sign(const Money& m, bool negative) {
    if (is_safe(m) && m.small_ < POW10[PRECISION]) {
      Money result = make(negative, m.exponent_, m.small_);
      return result;
    }
    Work w = to_work(m);
    w.negative = negative;
    return finish(std::move(w));
  }

  // The sum of two small operands, when it needs no rounding (below 10^28 once both are aligned
  // to the smaller exponent, in 128 bits): false otherwise, and `out` is then unchanged.
  static bool add_small(const Money& a, const Money& b, bool b_negative, Money& out) {
    if (!is_safe(a) || !is_safe(b)) return false;
    const std::int32_t exponent = std::min(a.exponent_, b.exponent_);
    const auto aligned = [exponent](const Money& m, Uint128& value) {
      const std::int64_t shift = std::int64_t{m.exponent_} - exponent;
      if (m.small_ != 0 && (shift >= SMALL_DIGITS || m.small_ >= POW10[SMALL_DIGITS - shift])) {
        return false;
      }
      value = m.small_ * POW10[shift < SMALL_DIGITS ? shift : 0];
      return true;
    };
    Uint128 x = 0;
    Uint128 y = 0;
    if (!aligned(a, x) || !aligned(b, y)) return false;
    Uint128 sum;
    bool negative;
    if (a.negative_ == b_negative) {
      sum = x + y;
      negative = a.negative_;
    } else if (x >= y) {
      sum = x - y;
      negative = a.negative_;
    } else {
      sum = y - x;
      negative = b_negative;
    }
    // An exact zero is negative only when both operands are.
    if (sum == 0) negative = a.negative_ && b_negative;
    if (sum >= POW10[PRECISION]) return false;
    // `out` may be `a` or `b`: written only once both are read. A small value holds no digits,
    // so nothing on the heap is touched.
    out.negative_ = negative;
    out.exponent_ = exponent;
    out.small_ = sum;
    return true;
  }

  static Money add(const Money& a, const Money& b, bool subtract) {
    const bool b_negative = b.negative_ != subtract;
    Money result;
    if (add_small(a, b, b_negative, result)) return result;
    return add_slow(a, b, b_negative);
  }

  static void add_to(Money& a, const Money& b, bool subtract) {
    const bool b_negative = b.negative_ != subtract;
    if (!add_small(a, b, b_negative, a)) a = add_slow(a, b, b_negative);
  }

  // The position of the value's leading digit (0 for the units), for a value not zero.
  static std::int64_t leading_position(const Money& m) {
    std::int64_t digits = static_cast<std::int64_t>(m.digits_.size());
    if (m.digits_.empty()) {
      digits = 1;
      while (digits < SMALL_DIGITS && m.small_ >= POW10[digits]) ++digits;
    }
    return m.exponent_ + digits - 1;
  }

  static std::int32_t exponent(const Money& m) { return m.exponent_; }

  static Money add_slow(const Money& a, const Money& b, bool b_negative) {
    Work x = to_work(a);
    Work y = to_work(b);
    y.negative = b_negative;
    if (x.coefficient.empty() && y.coefficient.empty()) {
      x.negative = x.negative && y.negative;
      x.exponent = std::min(x.exponent, y.exponent);
      return finish(std::move(x));
    }
    if (x.coefficient.empty() || y.coefficient.empty()) {
      // Zero plus a number: the number, at an exponent no lower than rounding could keep.
      Work& zero = x.coefficient.empty() ? x : y;
      Work& number = x.coefficient.empty() ? y : x;
      const std::int64_t exponent =
          std::max(std::min(zero.exponent, number.exponent), number.exponent - PRECISION - 1);
      shift_left(number.coefficient, number.exponent - exponent);
      number.exponent = exponent;
      return finish(std::move(number));
    }
    // A far smaller operand only affects rounding as a sticky digit: one unit just below the
    // larger operand's rounding position stands in for it, which bounds the work.
    Work* high = &x;
    Work* low = &y;
    if (x.exponent < y.exponent) std::swap(high, low);
    const std::int64_t sticky_exponent =
        high->exponent + std::min<std::int64_t>(-1, digit_count(high->coefficient) - PRECISION - 2);
    if (digit_count(low->coefficient) + low->exponent - 1 < sticky_exponent) {
      low->coefficient = {1};
      low->exponent = sticky_exponent;
    }
    shift_left(high->coefficient, high->exponent - low->exponent);
    high->exponent = low->exponent;

    Work result;
    result.exponent = low->exponent;
    if (x.negative == y.negative) {
      result.negative = x.negative;
      result.coefficient = std::move(x.coefficient);
      add_in_place(result.coefficient, y.coefficient);
    } else {
      const int order = compare(x.coefficient, y.coefficient);
      if (order == 0) {
        result.negative = false;
      } else {
        Work& larger = order > 0 ? x : y;
        Work& smaller = order > 0 ? y : x;
        result.negative = larger.negative;
        result.coefficient = std::move(larger.coefficient);
        subtract_in_place(result.coefficient, smaller.coefficient);
      }
    }
    return finish(std::move(result));
  }

  static Money multiply_values(const Money& a, const Money& b) {
    Work x = to_work(a);
    const Work y = to_work(b);
    Work result;
    result.negative = a.negative_ != b.negative_;
    result.exponent = x.exponent + y.exponent;
    result.coefficient = multiply(x.coefficient, y.coefficient);
    return finish(std::move(result));
  }

  static Money divide_values(const Money& a, const Money& b) {
    if (b.is_zero()) throw Error("An amount was divided by zero.");
    Work x = to_work(a);
    Work y = to_work(b);
    Work result;
    result.negative = a.negative_ != b.negative_;
    const std::int64_t ideal_exponent = x.exponent - y.exponent;
    if (x.coefficient.empty()) {
      result.exponent = ideal_exponent;
      return finish(std::move(result));
    }
    // One or two digits beyond the precision, the last made sticky when the division is inexact,
    // so that rounding once gives the correctly rounded quotient.
    const std::int64_t shift =
        digit_count(y.coefficient) - digit_count(x.coefficient) + PRECISION + 1;
    result.exponent = ideal_exponent - shift;
    if (shift >= 0) {
      shift_left(x.coefficient, shift);
    } else {
      shift_left(y.coefficient, -shift);
    }
    const bool inexact = divide(x.coefficient, y.coefficient, result.coefficient);
    if (inexact) {
      if (result.coefficient.empty() || result.coefficient[0] % 5 == 0) {
        multiply_add_small(result.coefficient, 1, 1);
      }
    } else {
      // Exact: as few trailing zeros as the ideal exponent allows.
      while (result.exponent < ideal_exponent && !result.coefficient.empty() &&
             result.coefficient[0] % 10 == 0) {
        divide_small(result.coefficient, 10);
        ++result.exponent;
      }
    }
    return finish(std::move(result));
  }

  static Money quantize(const Money& m, int places, Rounding rounding) {
    const std::int64_t target = -std::int64_t{places};
    if (m.exponent_ == target) return m;
    Work w = to_work(m);
    if (w.exponent > target) {
      shift_left(w.coefficient, w.exponent - target);
    } else {
      round_off(w.coefficient, target - w.exponent, rounding);
    }
    w.exponent = target;
    return from_work(w);
  }

  // Magnitude order of two non-zero values.
  static int compare_magnitude(const Money& a, const Money& b) {
    char buffer_a[40];
    char buffer_b[40];
    const std::string_view da = coefficient_digits(a, buffer_a);
    const std::string_view db = coefficient_digits(b, buffer_b);
    const std::int64_t adjusted_a = static_cast<std::int64_t>(da.size()) + a.exponent_;
    const std::int64_t adjusted_b = static_cast<std::int64_t>(db.size()) + b.exponent_;
    if (adjusted_a != adjusted_b) return adjusted_a < adjusted_b ? -1 : 1;
    // Same leading position: digit by digit, the shorter one padded with zeros.
    const std::size_t common = std::min(da.size(), db.size());
    if (const int order = da.compare(0, common, db, 0, common); order != 0)
      return order < 0 ? -1 : 1;
    const auto has_nonzero = [](std::string_view rest) {
      return rest.find_first_not_of('0') != std::string_view::npos;
    };
    if (has_nonzero(da.substr(common))) return 1;
    if (has_nonzero(db.substr(common))) return -1;
    return 0;
  }

  static int signum(const Money& m) { return m.is_zero() ? 0 : (m.negative_ ? -1 : 1); }

  static int compare_values(const Money& a, const Money& b) {
    const int sa = signum(a);
    const int sb = signum(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    return sa * compare_magnitude(a, b);
  }

  static std::string to_scientific(const Money& m) {
    char buffer[40];
    const std::string_view digits = coefficient_digits(m, buffer);
    const auto n = static_cast<std::int64_t>(digits.size());
    const std::int64_t left_digits = m.exponent_ + n;
    const std::int64_t dot = (m.exponent_ <= 0 && left_digits > -6) ? left_digits : 1;
    std::string out;
    out.reserve(digits.size() + 16);
    if (m.negative_) out += '-';
    append_with_point(out, digits, dot);
    if (left_digits != dot) {
      const std::int64_t e = left_digits - dot;
      out += e < 0 ? "E-" : "E+";
      out += std::to_string(e < 0 ? -e : e);
    }
    return out;
  }

  static std::string to_plain(const Money& m) {
    char buffer[40];
    std::string_view digits = coefficient_digits(m, buffer);
    std::int64_t exponent = m.exponent_;
    if (m.is_zero() && exponent > 0) exponent = 0;  // zero has no digits to the left to write
    const auto n = static_cast<std::int64_t>(digits.size());
    const std::int64_t dot = exponent + n;
    std::string out;
    out.reserve(digits.size() + 8);
    if (m.negative_) out += '-';
    append_with_point(out, digits, dot);
    return out;
  }
};

Money::Money() = default;

Money Money::from_integer(std::int64_t value) {
  const bool negative = value < 0;
  // Magnitude without overflow for the most negative value.
  const Uint128 magnitude =
      negative ? Uint128(static_cast<std::uint64_t>(-(value + 1))) + 1 : Uint128(value);
  return MoneyAccess::make(negative, 0, magnitude);
}

std::optional<Money> Money::from_decimal_text(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  bool seen_point = false;
  bool seen_digit = false;
  std::int64_t fraction_digits = 0;
  std::int64_t significant = 0;  // digits from the first non-zero one on
  for (std::size_t k = i; k < text.size(); ++k) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      if (seen_point) ++fraction_digits;
      if (significant > 0 || c != '0') ++significant;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_digit) return std::nullopt;

  Money m;
  m.negative_ = negative;
  m.exponent_ = static_cast<std::int32_t>(-fraction_digits);
  if (significant <= SMALL_DIGITS) {
    for (std::size_t k = i; k < text.size(); ++k) {
      if (text[k] != '.') m.small_ = m.small_ * 10 + static_cast<unsigned>(text[k] - '0');
    }
  } else {
    m.digits_.reserve(static_cast<std::size_t>(significant));
    for (std::size_t k = i; k < text.size(); ++k) {
      const char c = text[k];
      if (c != '.' && (!m.digits_.empty() || c != '0')) m.digits_ += c;
    }
  }
  return m;
}

bool Money::is_zero() const { return digits_.empty() && small_ == 0; }

bool Money::is_negative() const { return negative_ && !is_zero(); }

// Negating or taking the absolute value of zero gives positive zero, as a decimal context does.
Money Money::operator-() const {
  return MoneyAccess::with_sign(*this, is_zero() ? false : !negative_);
}

Money Money::abs() const { return MoneyAccess::with_sign(*this, false); }

Money operator+(const Money& a, const Money& b) { return MoneyAccess::add(a, b, false); }

Money operator-(const Money& a, const Money& b) { return MoneyAccess::add(a, b, true); }

Money& Money::operator+=(const Money& other) {
  MoneyAccess::add_to(*this, other, false);
  return *this;
}

Money& Money::operator-=(const Money& other) {
  MoneyAccess::add_to(*this, other, true);
  return *this;
}

void MoneySum::add(const Money& amount) {
  value_ += amount;
  ++terms_;
  lowest_exponent_ = std::min(lowest_exponent_, MoneyAccess::exponent(amount));
  if (!amount.is_zero()) {
    const std::int64_t leading = std::min<std::int64_t>(MoneyAccess::leading_position(amount),
                                                        std::numeric_limits<std::int32_t>::max());
    highest_digit_ = std::max(highest_digit_, static_cast<std::int32_t>(leading));
  }
}

void MoneySum::join(const MoneySum& later) {
  value_ += later.value_;
  terms_ += later.terms_;
  lowest_exponent_ = std::min(lowest_exponent_, later.lowest_exponent_);
  highest_digit_ = std::max(highest_digit_, later.highest_digit_);
}

bool MoneySum::exact() const {
  if (highest_digit_ == NO_DIGIT) return true;  // only zeros: no addition rounds
  // Every partial sum, in any grouping, is a multiple of 10^lowest below
  // terms * 10^(highest + 1) <= 10^(digits of terms + highest + 1); when that is at most
  // 10^(28 + lowest), its coefficient has at most 28 digits and the addition was exact.
  std::int64_t term_digits = 1;
  for (std::uint64_t t = terms_; t >= 10; t /= 10) ++term_digits;
  return term_digits + std::int64_t{highest_digit_} + 1 <=
         PRECISION + std::int64_t{lowest_exponent_};
}

Money operator*(const Money& a, const Money& b) { return MoneyAccess::multiply_values(a, b); }

Money operator/(const Money& a, const Money& b) { return MoneyAccess::divide_values(a, b); }

std::strong_ordering operator<=>(const Money& a, const Money& b) {
  return MoneyAccess::compare_values(a, b) <=> 0;
}

bool operator==(const Money& a, const Money& b) { return MoneyAccess::compare_values(a, b) == 0; }

Money Money::quantize(int places, Rounding rounding) const {
  return MoneyAccess::quantize(*this, places, rounding);
}

std::string Money::to_plain_string() const { return MoneyAccess::to_plain(*this); }

std::string Money::to_string() const { return MoneyAccess::to_scientific(*this); }

double Money::to_double() const {
  // A coefficient and a power of ten that are both exact doubles give, in one correctly rounded
  // division or product, the double the decimal text reads as: no text needed (nearly every
  // amount, cents included).
  static constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::int32_t MOST_EXACT_POWER = 22;
  if (digits_.empty() && small_ < (Coefficient{1} << 53) && exponent_ >= -MOST_EXACT_POWER &&
      exponent_ <= MOST_EXACT_POWER) {
    const auto coefficient = static_cast<double>(static_cast<std::uint64_t>(small_));
    const double value = exponent_ <= 0 ? coefficient / EXACT_POWERS_OF_TEN[-exponent_]
                                        : coefficient * EXACT_POWERS_OF_TEN[exponent_];
    return negative_ ? -value : value;
  }
  // Otherwise reading the exact decimal text rounds correctly once.
  const std::string text = to_string();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of double: infinity above, zero below, with the sign.
    char buffer[40];
    const auto digits =
        static_cast<std::int64_t>(MoneyAccess::coefficient_digits(*this, buffer).size());
    value = digits + exponent_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative_) value = -value;
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// Amounts in cells.

namespace {

bool is_amount_character(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// U+2212 MINUS SIGN in UTF-8: typeset text and some spreadsheet exports write it for "-".
constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";

// Whether the text holds a number in exponent form ("1.5E+2", "1e308", "2E-3"): an "e" right
// after a digit (or after a point that follows one) and right before a digit, or before a sign
// and a digit. Dropping the "e" would silently make another number of it.
bool has_exponent_form(std::string_view text) {
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != 'e' && text[i] != 'E') continue;
    const bool after_digit = is_ascii_digit(text[i - 1]) ||
                             (text[i - 1] == '.' && i >= 2 && is_ascii_digit(text[i - 2]));
    if (!after_digit) continue;
    std::string_view rest = text.substr(i + 1);
    if (rest.starts_with('+') || rest.starts_with('-')) {
      rest.remove_prefix(1);
    } else if (rest.starts_with(MINUS_SIGN)) {
      rest.remove_prefix(MINUS_SIGN.size());
    }
    if (!rest.empty() && is_ascii_digit(rest.front())) return true;
  }
  return false;
}

// Digits of the integer part from the first non-zero one on, of a text that reads as a decimal.
std::size_t integer_digits(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  number = number.substr(0, number.find('.'));
  const std::size_t first = number.find_first_not_of('0');
  return first == std::string_view::npos ? 0 : number.size() - first;
}

[[noreturn]] void throw_amount_error(std::string_view value) {
  throw Error("Could not parse amount: '" + std::string(value) + "'");
}

}  // namespace

Money parse_money(std::string_view value) {
  const std::string_view cleaned = trim_cell(value);
  if (cleaned.empty()) return Money();
  const bool parenthesized = cleaned.front() == '(' && cleaned.back() == ')';
  if (has_exponent_form(cleaned)) throw_amount_error(value);

  // Keep only ASCII digits, "." and "-" (a minus sign counts as "-"). Bytes of other UTF-8
  // characters are never among them. Typical amounts stay in the buffer on the stack.
  char short_kept[64];
  std::string long_kept;
  char* kept_begin = short_kept;
  if (cleaned.size() > sizeof short_kept) {
    long_kept.resize(cleaned.size());
    kept_begin = long_kept.data();
  }
  std::size_t kept_size = 0;
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    const char c = cleaned[i];
    if (is_amount_character(c)) {
      kept_begin[kept_size++] = c;
    } else if (cleaned.compare(i, MINUS_SIGN.size(), MINUS_SIGN) == 0) {
      kept_begin[kept_size++] = '-';
      i += MINUS_SIGN.size() - 1;
    }
  }
  const std::string_view kept(kept_begin, kept_size);
  if (kept.empty() || kept == "." || kept == "-" || kept == "-.") return Money();

  std::optional<Money> number = Money::from_decimal_text(kept);
  // Sums keep 28 significant digits: an amount with more in its integer part could not be added
  // exactly, and past the range of a double it could not be written at all.
  if (!number || integer_digits(kept) > MAX_AMOUNT_INTEGER_DIGITS) throw_amount_error(value);
  return parenthesized ? -*number : std::move(*number);
}

std::optional<std::string> plain_number_text(std::string_view stored) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!stored.empty() && is_space(stored.front())) stored.remove_prefix(1);
  while (!stored.empty() && is_space(stored.back())) stored.remove_suffix(1);
  std::size_t i = 0;
  const bool negative = i < stored.size() && stored[i] == '-';
  if (i < stored.size() && (stored[i] == '-' || stored[i] == '+')) ++i;
  std::string coefficient;  // the mantissa's digits without leading zeros
  std::int64_t fraction_digits = 0;
  bool seen_digit = false;
  bool seen_point = false;
  for (; i < stored.size(); ++i) {
    const char c = stored[i];
    if (is_ascii_digit(c)) {
      seen_digit = true;
      if (seen_point) ++fraction_digits;
      if (!coefficient.empty() || c != '0') coefficient += c;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit || i == stored.size() || (stored[i] != 'e' && stored[i] != 'E')) {
    return std::nullopt;
  }
  ++i;
  const bool negative_exponent = i < stored.size() && stored[i] == '-';
  if (i < stored.size() && (stored[i] == '-' || stored[i] == '+')) ++i;
  if (i == stored.size()) return std::nullopt;
  std::int64_t exponent = 0;
  for (; i < stored.size(); ++i) {
    if (!is_ascii_digit(stored[i])) return std::nullopt;
    // Past this bound the plain text is far too long anyway.
    if (exponent < 1000000) exponent = exponent * 10 + (stored[i] - '0');
  }
  exponent = (negative_exponent ? -exponent : exponent) - fraction_digits;
  if (coefficient.empty()) coefficient.push_back('0');

  const auto digits = static_cast<std::int64_t>(coefficient.size());
  const std::int64_t length = exponent >= 0        ? (coefficient == "0" ? 1 : digits + exponent)
                              : digits > -exponent ? digits + 1
                                                   : 2 - exponent;
  if (length + (negative ? 1 : 0) > static_cast<std::int64_t>(MAX_PLAIN_NUMBER_CHARACTERS)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(length) + 1);
  if (negative) out += '-';
  if (coefficient == "0" && exponent >= 0) {
    out += '0';
  } else {
    append_with_point(out, coefficient, digits + exponent);
  }
  return out;
}

double money_to_number(const Money& amount) {
  return amount.quantize(2, Rounding::half_away_from_zero).to_double();
}

double money_to_number(std::string_view value) { return money_to_number(parse_money(value)); }

}  // namespace ledgerloom
