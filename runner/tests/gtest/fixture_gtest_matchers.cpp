// GoogleMock's matchers, written once and built both under GoogleMock and
// under the runner's layer, whose tests compare every case's verdict and
// every failure's message: each matcher matching (the Passes cases) and
// failing, negated, nested in another, and the values a failure prints.
// Every check stands on one line: GoogleTest built by Clang reports a check
// written over several lines at its last line, the layer at its first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

using testing::_;
using testing::A;
using testing::Address;
using testing::AllOf;
using testing::AllOfArray;
using testing::An;
using testing::AnyOf;
using testing::AnyOfArray;
using testing::BeginEndDistanceIs;
using testing::Conditional;
using testing::ContainerEq;
using testing::Contains;
using testing::ContainsRegex;
using testing::DoubleEq;
using testing::DoubleNear;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::Eq;
using testing::Field;
using testing::FieldsAre;
using testing::FloatEq;
using testing::FloatNear;
using testing::Ge;
using testing::Gt;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsFalse;
using testing::IsNan;
using testing::IsNull;
using testing::IsSubsetOf;
using testing::IsSupersetOf;
using testing::IsTrue;
using testing::Key;
using testing::Le;
using testing::Lt;
using testing::Matcher;
using testing::MatchesRegex;
using testing::NanSensitiveDoubleEq;
using testing::Ne;
using testing::Not;
using testing::NotNull;
using testing::Optional;
using testing::Pair;
using testing::Pointee;
using testing::Pointwise;
using testing::Property;
using testing::Ref;
using testing::ResultOf;
using testing::SizeIs;
using testing::StartsWith;
using testing::StrCaseEq;
using testing::StrCaseNe;
using testing::StrEq;
using testing::StrNe;
using testing::Truly;
using testing::TypedEq;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
using testing::UnorderedPointwise;
using testing::VariantWith;
using testing::WhenSorted;
using testing::WhenSortedBy;

namespace {

// Without padding, so that its raw bytes are all its own.
struct Point {
    // Both fields must stay public and in this order: Field takes them as pointers to members, and
    // FieldsAre unpacks the struct by structured binding, so FieldsAre(Lt(2), 2) tests x first and
    // y second.
    int x;
    int y;
    // Property calls this through a pointer to member on a const object, so it must stay const and
    // take no arguments. For Point{1, 2} it gives 3.
    int Sum() const { return x + y; }
};

struct Printed {
    int id;
};
// Argument-dependent lookup finds this operator because it shares the namespace of Printed; moved
// elsewhere, it would no longer be picked and a failure would show the value in another form.
// Printed{1} comes out as Printed#1.
std::ostream& operator<<(std::ostream& out, const Printed& printed) { return out << "Printed#" << printed.id; }

struct WithPrintTo {
    int id;
};
// GoogleTest's own hook for printing a type: it takes the stream by pointer and, like the operator
// above, must stand in the namespace of its argument's type to be found.
void PrintTo(const WithPrintTo& value, std::ostream* out) { *out << "WithPrintTo#" << value.id; }

// An unscoped enum converts to an integer by itself, so a failure can print it as a number: 0 for
// kZero.
enum Plain { kZero, kOne };
// A scoped enum has no such conversion and no printer is given for it here, which takes the
// printing down another path than Plain. The value 3 keeps its bytes from being all zero.
enum class Scoped { kThree = 3 };

// With an empty description GoogleMock builds one from the matcher's name, "is even", and puts
// "not (...)" around it when negated.
MATCHER(IsEven, "") { return arg % 2 == 0; }
// The macro supplies the bool negation to this expression, so Not(IsOdd()) describes itself as "is
// even" instead of wrapping the positive text.
MATCHER(IsOdd, negation ? "is even" : "is odd") {
    *result_listener << "whose remainder is " << arg % 2;
    // The listener is written to before the verdict and whatever the verdict is, so the remainder
    // can also explain a match. The Explanations cases depend on that. For 4 the text is "whose
    // remainder is 0" and the result is false.
    return arg % 2 == 1;
}
// Here the generated description also carries the parameter's name and value, as in "is divisible
// by (divisor: 4)". Renaming either the matcher or divisor changes that text, which a Custom case
// compares literally.
MATCHER_P(IsDivisibleBy, divisor, "") { return arg % divisor == 0; }
// The description is built at run time from target, so target must be a type std::to_string
// accepts. It doesn't look at negation and therefore reads the same under Not.
MATCHER_P(IsNear, target, "is near " + std::to_string(target)) {
    *result_listener << "which is " << (arg - target) << " away";
    // Two one-sided comparisons do the work of an absolute value; the limit of 2 is excluded. For
    // 5 and target 4 the differences are 1 and -1, a match; for 9 and target 3 the first is 6, a
    // mismatch.
    return arg - target < 2 && target - arg < 2;
}
// Both ends belong to the range: IsBetween(1, 5) takes 5 and refuses 7. The two parameters may
// have different types.
MATCHER_P2(IsBetween, low, high, "") { return low <= arg && arg <= high; }
// IsSumOf(1, 2, 3) takes 6 and refuses 7. It brings the three-parameter macro, and a generated
// description listing three named values, into the comparison.
MATCHER_P3(IsSumOf, first, second, third, "") { return arg == first + second + third; }
MATCHER_P4(IsOneOf, a, b, c, d, "") { return arg == a || arg == b || arg == c || arg == d; }
// The type of name follows the argument, so IsNamed("bob") holds a char pointer and
// IsNamed(std::string("bob")) a string. The comparison is by content because arg is a std::string
// in the cases that use it; two char pointers would be compared by address.
MATCHER_P(IsNamed, name, "") { return arg == name; }

// The callable handed to ResultOf, which matches on its result and not on the value itself: 3 is
// judged as 6.
int Twice(int value) { return 2 * value; }
// A matcher of a pair of values, for Pointwise.
MATCHER(AreClose, "are close") {
    // Pointwise hands over a tuple of the actual element and the expected one. The test is
    // symmetric, with 2 excluded: 3 against 2 differs by 1 and passes, 3 against 9 differs by 6
    // and fails.
    return std::get<0>(arg) - std::get<1>(arg) < 2 && std::get<1>(arg) - std::get<0>(arg) < 2;
}
// A matcher that uses another one and explains with it.
MATCHER_P(HasLength, length_matcher, "") {
    // Passing result_listener on lets the inner matcher's explanation reach the failure message; a
    // plain match of the size would lose it. For "abcde" with Lt(4) the inner matcher sees 5 and
    // refuses it.
    return testing::ExplainMatchResult(length_matcher, arg.size(), result_listener);
}

// A matcher class in GoogleMock's own form.
class IsMultipleOfSeven {
public:
    using is_gtest_matcher = void;
    // GoogleMock recognises the class by the is_gtest_matcher alias, not by a base class, so this
    // method and the two describing ones must keep the names and signatures it calls.
    bool MatchAndExplain(int value, std::ostream* why) const {
        // The stream is null when the caller wants only the verdict, for instance through Matches,
        // so nothing may be written without this check.
        if (why != nullptr) {
            *why << "whose remainder by 7 is " << value % 7;
        }
        // 14 leaves 0 and matches; 15 leaves 1, and the explanation above says so. The verdict
        // must not depend on whether a stream was given.
        return value % 7 == 0;
    }
    void DescribeTo(std::ostream* out) const { *out << "is a multiple of 7"; }
    // Not prints this text in place of DescribeTo's, so the two should be kept as opposites.
    void DescribeNegationTo(std::ostream* out) const { *out << "isn't a multiple of 7"; }
};

// An implementation of MatcherInterface, made a Matcher with MakeMatcher.
class IsPositive : public testing::MatcherInterface<int> {
public:
    // Unlike the class above, this one gets a listener object, which itself discards what is
    // streamed when nobody listens, so no null check is needed.
    bool MatchAndExplain(int value, testing::MatchResultListener* listener) const override {
        *listener << "which is " << (value > 0 ? "positive" : "not positive");
        return value > 0;
    }
    // DescribeNegationTo isn't overridden, so the negated text comes from the base class, which
    // wraps this one: "not (is positive)".
    void DescribeTo(std::ostream* out) const override { *out << "is positive"; }
};

// MakeMatcher takes ownership of the raw pointer, and copies of the Matcher share the object. It
// must not be deleted here or handed to a second Matcher.
Matcher<int> Positive() { return testing::MakeMatcher(new IsPositive); }

}  // namespace

TEST(Comparisons, Passes) {
    const int three = 3;
    const int* pointer = &three;
    // A typed null pointer, as distinct from the bare nullptr tested below, whose type is
    // std::nullptr_t.
    const int* none = nullptr;
    EXPECT_THAT(three, Eq(3));
    // A bare value where a matcher is expected stands for Eq of that value.
    EXPECT_THAT(three, 3);
    EXPECT_THAT(three, Ne(4));
    EXPECT_THAT(three, Lt(4));
    EXPECT_THAT(three, Le(3));
    EXPECT_THAT(three, Gt(2));
    EXPECT_THAT(three, Ge(3));
    EXPECT_THAT(none, IsNull());
    EXPECT_THAT(pointer, NotNull());
    EXPECT_THAT(nullptr, IsNull());
    // IsTrue and IsFalse judge the value converted to bool, so 3 counts as true and 0 as false.
    EXPECT_THAT(three, IsTrue());
    EXPECT_THAT(0, IsFalse());
    EXPECT_THAT(std::string("abc"), Eq("abc"));
    // The comparison matchers keep their operand's own type, so a double can be compared with an
    // int without being cut down to 2 first.
    EXPECT_THAT(2.5, Gt(2));
    EXPECT_THAT('a', Lt('b'));
    ASSERT_THAT(three, Eq(3));
}

TEST(Comparisons, Fail) {
    const int three = 3;
    const int* none = nullptr;
    EXPECT_THAT(three, Eq(5));
    // The same mismatch as the line before, given as a bare value, which should be described just
    // as Eq(5) is.
    EXPECT_THAT(three, 5);
    EXPECT_THAT(three, Ne(3));
    EXPECT_THAT(three, Lt(2));
    EXPECT_THAT(three, Le(2));
    // The text streamed in follows the matcher's own message.
    EXPECT_THAT(three, Gt(4)) << "three is small";
    EXPECT_THAT(three, Ge(4));
    EXPECT_THAT(none, NotNull());
    EXPECT_THAT(0, IsTrue());
    EXPECT_THAT(true, IsFalse());
    EXPECT_THAT(2u, Eq(4u));
    EXPECT_THAT(-7L, Gt(0L));
    // In binary floating point the sum is slightly above 0.3, so exact equality fails; the same
    // pair passes DoubleEq in the Floats cases.
    EXPECT_THAT(0.1 + 0.2, Eq(0.3));
    EXPECT_THAT(1.0f / 3, Eq(0.25f));
    // A newline in the expected value has to appear in the message as an escape, not as a line
    // break.
    EXPECT_THAT('a', Eq('\n'));
    EXPECT_THAT(std::string("abc"), Eq(std::string("abd")));
    EXPECT_THAT(three, Not(Eq(3)));
    EXPECT_THAT(three, Not(Lt(4)));
    EXPECT_THAT(three, Not(Ge(3)));
    EXPECT_THAT(none, Not(IsNull()));
    EXPECT_THAT(1, Not(IsTrue()));
}

// ASSERT_THAT returns from the test body when it fails, so the second check must leave no trace;
// its message would show up only if execution had gone on.
TEST(Comparisons, StopsAtAFatalOne) {
    ASSERT_THAT(2 + 2, Eq(5)) << "arithmetic";
    EXPECT_THAT(1, Eq(2)) << "never reached";
}

TEST(Texts, Passes) {
    const std::string text = "hello, world";
    const std::string_view view = "views";
    const char* c_string = "plain";
    const char* none = nullptr;
    EXPECT_THAT(text, HasSubstr("lo, w"));
    EXPECT_THAT(text, StartsWith("hell"));
    EXPECT_THAT(text, EndsWith("world"));
    // ContainsRegex is content with a match anywhere in the text, while MatchesRegex below must
    // cover the whole of it, hence "h.*d" from the first letter to the last.
    EXPECT_THAT(text, ContainsRegex("o, w+"));
    EXPECT_THAT(text, MatchesRegex("h.*d"));
    // Brackets and a repeat count need a POSIX extended regex engine; GoogleTest's own simple
    // engine, its fallback on platforms without one, doesn't take them. The count of 5 fits
    // "world" exactly.
    EXPECT_THAT(text, MatchesRegex("[a-z]+, [a-z]{5}"));
    EXPECT_THAT(text, StrEq("hello, world"));
    EXPECT_THAT(text, StrNe("hello"));
    EXPECT_THAT(text, StrCaseEq("HELLO, World"));
    EXPECT_THAT(text, StrCaseNe("HELLO"));
    EXPECT_THAT(view, StartsWith("view"));
    EXPECT_THAT(c_string, EndsWith("ain"));
    EXPECT_THAT("literal", HasSubstr("era"));
    // A null C string counts as different from any text, so the two "not equal" matchers accept it
    // without reading through the pointer.
    EXPECT_THAT(none, StrNe("x"));
    EXPECT_THAT(none, StrCaseNe("x"));
    EXPECT_THAT(text, "hello, world");
    EXPECT_THAT(text, Not(HasSubstr("moon")));
}

TEST(Texts, Fail) {
    const std::string text = "hello";
    const char* c_string = "plain";
    const char* none = nullptr;
    EXPECT_THAT(text, HasSubstr("xyz"));
    // "ello" does occur in the text, only not at its start; "hell" on the next line likewise isn't
    // at the end.
    EXPECT_THAT(text, StartsWith("ello"));
    EXPECT_THAT(text, EndsWith("hell"));
    EXPECT_THAT(text, ContainsRegex("x+y"));
    // "ell" is found inside "hello" but doesn't cover it, so a full match fails where
    // ContainsRegex would pass.
    EXPECT_THAT(text, MatchesRegex("ell"));
    EXPECT_THAT(text, StrEq("help"));
    EXPECT_THAT(text, StrNe("hello"));
    EXPECT_THAT(text, StrCaseEq("HELP"));
    EXPECT_THAT(text, StrCaseNe("HELLO"));
    EXPECT_THAT(std::string_view("view"), HasSubstr("q"));
    EXPECT_THAT(c_string, HasSubstr("q"));
    // A null pointer doesn't match HasSubstr or StrEq of a text: the checks fail with a message
    // that shows the null instead of crashing.
    EXPECT_THAT(none, HasSubstr("q"));
    EXPECT_THAT(none, StrEq("q"));
    EXPECT_THAT("lit", StrEq("x"));
    EXPECT_THAT(text, "help");
    // The value holds a tab, quotes, a backslash and a newline, so the message shows how each of
    // them is escaped.
    EXPECT_THAT(std::string("tab\there \"quoted\" back\\slash\n"), StrEq("x"));
    // Here the unprintable bytes are in the expected text, which makes the matcher's description
    // do the escaping.
    EXPECT_THAT(text, HasSubstr("\x01\x7f"));
    EXPECT_THAT(text, Not(HasSubstr("ell")));
    EXPECT_THAT(text, Not(StartsWith("he")));
    EXPECT_THAT(text, Not(EndsWith("lo")));
    EXPECT_THAT(text, Not(ContainsRegex("l+")));
    EXPECT_THAT(text, Not(MatchesRegex("h.*")));
    EXPECT_THAT(text, Not(StrEq("hello")));
    // A double negative: "hello" does differ from "x", so StrCaseNe matches and Not turns that
    // into a failure.
    EXPECT_THAT(text, Not(StrCaseNe("x")));
}

TEST(Floats, Passes) {
    // DoubleEq and FloatEq accept values within 4 units in the last place, which absorbs the
    // rounding error of this sum.
    EXPECT_THAT(0.1 + 0.2, DoubleEq(0.3));
    // 1e-7f is a little less than the distance from 1.0f to the next float, so the sum rounds to
    // that neighbour, one unit away and within the tolerance.
    EXPECT_THAT(1.0f + 1e-7f, FloatEq(1.0f));
    // The distance is about 0.2, under the limit of 0.25. The Near matchers use this absolute
    // limit and not units in the last place.
    EXPECT_THAT(1.0, DoubleNear(1.2, 0.25));
    EXPECT_THAT(1.0f, FloatNear(0.9f, 0.125f));
    EXPECT_THAT(std::nan(""), NanSensitiveDoubleEq(std::nan("")));
    EXPECT_THAT(std::numeric_limits<double>::infinity(), DoubleEq(std::numeric_limits<double>::infinity()));
    EXPECT_THAT(1.0, Not(DoubleEq(1.1)));
    // NaN equals nothing, itself included, so DoubleEq refuses it; only the NanSensitive form
    // above treats two NaNs as equal.
    EXPECT_THAT(std::nan(""), Not(DoubleEq(std::nan(""))));
}

TEST(Floats, Fail) {
    EXPECT_THAT(1.0, DoubleEq(1.1));
    EXPECT_THAT(1.0f, FloatEq(1.1f));
    EXPECT_THAT(1.0, DoubleNear(1.5, 0.25));
    EXPECT_THAT(1.0f, FloatNear(1.5f, 0.25f));
    EXPECT_THAT(std::nan(""), DoubleEq(1.0));
    EXPECT_THAT(1.0, NanSensitiveDoubleEq(std::nan("")));
    EXPECT_THAT(std::nan(""), DoubleEq(std::nan("")));
    // Doubles of this size still hold whole numbers exactly, so the difference is really 5 and
    // exceeds 1. It also shows how large values are printed.
    EXPECT_THAT(1e10, DoubleNear(1e10 + 5, 1));
    EXPECT_THAT(1.0, Not(DoubleEq(1.0)));
    EXPECT_THAT(1.0, Not(DoubleNear(1.1, 0.5)));
    EXPECT_THAT(std::nan(""), Not(NanSensitiveDoubleEq(std::nan(""))));
}

TEST(Containers, Passes) {
    const std::vector<int> numbers{1, 2, 3};
    const std::vector<int> empty;
    // Built-in arrays go to the container matchers as they are, without decaying to pointers, so
    // their length stays known.
    const int array[] = {4, 5};
    const int ordered[] = {1, 2, 3};
    const std::set<int> set{3, 1, 2};
    const std::map<int, std::string> names{{1, "one"}, {2, "two"}};
    const std::vector<std::string> words{"ab", "cd"};
    const std::vector<std::vector<int>> nested{{1}, {2, 3}};
    EXPECT_THAT(numbers, ElementsAre(1, 2, 3));
    EXPECT_THAT(numbers, ElementsAre(Lt(2), _, Gt(2)));
    EXPECT_THAT(empty, ElementsAre());
    EXPECT_THAT(array, ElementsAre(4, 5));
    EXPECT_THAT(numbers, ElementsAreArray({1, 2, 3}));
    EXPECT_THAT(numbers, ElementsAreArray(std::vector<int>{1, 2, 3}));
    EXPECT_THAT(numbers, ElementsAreArray(std::begin(ordered), std::end(ordered)));
    EXPECT_THAT(numbers, UnorderedElementsAre(3, 1, 2));
    // The matchers must be assigned one to one: 1 can only go to the wildcard, which leaves the
    // two Ge(2) for 2 and 3. Giving the wildcard to another element would leave 1 without a
    // matcher.
    EXPECT_THAT(numbers, UnorderedElementsAre(Ge(2), Ge(2), _));
    EXPECT_THAT(set, UnorderedElementsAreArray({2, 3, 1}));
    EXPECT_THAT(numbers, Contains(2));
    EXPECT_THAT(numbers, Contains(Gt(2)));
    EXPECT_THAT(numbers, Each(Gt(0)));
    // Each holds for an empty container, as there is no element to refuse.
    EXPECT_THAT(empty, Each(Gt(0)));
    EXPECT_THAT(empty, IsEmpty());
    EXPECT_THAT(std::string(), IsEmpty());
    EXPECT_THAT(numbers, SizeIs(3));
    EXPECT_THAT(numbers, SizeIs(Lt(4)));
    // Eq() without an argument matches a pair by comparing its two halves; Pointwise applies it to
    // the elements at the same index.
    EXPECT_THAT(numbers, Pointwise(Eq(), std::vector<int>{1, 2, 3}));
    EXPECT_THAT(numbers, Pointwise(Lt(), std::vector<int>{2, 3, 4}));
    EXPECT_THAT(numbers, Pointwise(AreClose(), std::vector<int>{2, 2, 2}));
    EXPECT_THAT(numbers, IsSubsetOf({1, 2, 3, 4}));
    EXPECT_THAT(numbers, IsSupersetOf({3, 1}));
    EXPECT_THAT(names, Contains(Pair(2, "two")));
    // ElementsAre depends on iteration order, which a std::map fixes by key: 1 comes first, then
    // 2. The elements are pairs, hence Key and Pair.
    EXPECT_THAT(names, ElementsAre(Key(1), Pair(_, StartsWith("t"))));
    EXPECT_THAT(words, Contains(HasSubstr("c")));
    EXPECT_THAT(words, Each(SizeIs(2)));
    EXPECT_THAT(nested, ElementsAre(ElementsAre(1), UnorderedElementsAre(3, 2)));
    EXPECT_THAT(std::string("ab"), ElementsAre('a', 'b'));
    EXPECT_THAT(numbers, Not(Contains(7)));
}

TEST(Containers, Fail) {
    const std::vector<int> numbers{1, 2, 3};
    const std::vector<int> empty;
    const int array[] = {1, 2};
    const std::vector<std::string> words{"ab", "cd"};
    const std::map<int, std::string> names{{1, "one"}, {2, "two"}};
    EXPECT_THAT(numbers, ElementsAre(1, 2, 4));
    // The sizes differ, 3 against 2, so the message is about the count and not about a single
    // element.
    EXPECT_THAT(numbers, ElementsAre(1, 2));
    EXPECT_THAT(numbers, ElementsAre(5));
    EXPECT_THAT(numbers, ElementsAre());
    EXPECT_THAT(numbers, ElementsAre(Gt(1), _, _));
    EXPECT_THAT(empty, ElementsAre(1));
    EXPECT_THAT(array, ElementsAre(1, 3));
    EXPECT_THAT(numbers, ElementsAreArray({1, 2, 5}));
    // A vector of Matcher<int> supplies the expectations at run time. There are two for three
    // elements, so the size alone already decides.
    EXPECT_THAT(numbers, ElementsAreArray(std::vector<Matcher<int>>{Gt(4), Lt(1)}));
    EXPECT_THAT(numbers, Contains(7));
    EXPECT_THAT(numbers, Contains(Gt(5)));
    EXPECT_THAT(empty, Contains(1));
    EXPECT_THAT(numbers, Each(Lt(3)));
    EXPECT_THAT(numbers, IsEmpty());
    EXPECT_THAT(std::string("ab"), IsEmpty());
    EXPECT_THAT(empty, Not(IsEmpty()));
    EXPECT_THAT(numbers, SizeIs(2));
    EXPECT_THAT(numbers, SizeIs(Lt(2)));
    // Only the middle pair differs, 2 against 3, so the message has to name index 1.
    EXPECT_THAT(numbers, Pointwise(Eq(), std::vector<int>{1, 3, 3}));
    EXPECT_THAT(numbers, Pointwise(Lt(), std::vector<int>{1, 3, 3}));
    EXPECT_THAT(numbers, Pointwise(Ne(), numbers));
    // Pointwise also demands equal lengths; the two leading elements agree, yet 3 against 2
    // elements fails.
    EXPECT_THAT(numbers, Pointwise(Eq(), std::vector<int>{1, 2}));
    EXPECT_THAT(numbers, Pointwise(AreClose(), std::vector<int>{1, 2, 9}));
    EXPECT_THAT(words, Contains(HasSubstr("x")));
    EXPECT_THAT(names, Contains(Pair(3, "three")));
    EXPECT_THAT(names, ElementsAre(Pair(1, "one"), Pair(2, "deux")));
    EXPECT_THAT(names, Contains(Key(5)));
    EXPECT_THAT(numbers, Not(ElementsAre(1, 2, 3)));
    EXPECT_THAT(numbers, Not(ElementsAre(_, _, _)));
    EXPECT_THAT(std::vector<int>{5}, Not(ElementsAre(5)));
    EXPECT_THAT(numbers, Not(Contains(2)));
    EXPECT_THAT(numbers, Not(Each(Gt(0))));
    EXPECT_THAT(numbers, Not(SizeIs(3)));
    EXPECT_THAT(numbers, Not(Pointwise(Eq(), numbers)));
    // The negation is inside the list, so the description of a single element is negated and not
    // that of the whole matcher.
    EXPECT_THAT(numbers, ElementsAre(1, Not(2), 3));
}

TEST(Unordered, Fail) {
    const std::vector<int> numbers{1, 2, 3};
    // 3 and 1 find their matchers, leaving the element 2 and the matcher for 4 unpaired; the
    // message has to report both.
    EXPECT_THAT(numbers, UnorderedElementsAre(3, 1, 4));
    EXPECT_THAT(numbers, UnorderedElementsAre(3, 1));
    EXPECT_THAT(numbers, UnorderedElementsAre(5));
    EXPECT_THAT(std::vector<int>{4}, UnorderedElementsAre(5));
    EXPECT_THAT(numbers, UnorderedElementsAre(7, 8, 9));
    // Each element fits some matcher and each matcher fits some element, but both Ge(3) can take
    // only the 3. The best assignment pairs two of three, so this failure comes from the pairing
    // itself.
    EXPECT_THAT(numbers, UnorderedElementsAre(Le(3), Ge(3), Ge(3)));
    EXPECT_THAT(numbers, UnorderedElementsAre());
    EXPECT_THAT(numbers, UnorderedElementsAreArray({3, 2, 2}));
    EXPECT_THAT(numbers, UnorderedElementsAreArray(std::vector<int>{}));
    EXPECT_THAT(numbers, IsSubsetOf({1, 2}));
    EXPECT_THAT(numbers, IsSubsetOf({7, 8}));
    // A wildcard accepts any element but can be used just once, so two of them can't cover three
    // elements.
    EXPECT_THAT(numbers, IsSubsetOf({_, _}));
    EXPECT_THAT(numbers, IsSupersetOf({1, 7}));
    EXPECT_THAT(numbers, IsSupersetOf({1, 2, 3, 4}));
    // Only 2 and 3 satisfy Ge(2), so the third matcher is left without an element of its own.
    EXPECT_THAT(numbers, IsSupersetOf({Ge(2), Ge(2), Ge(2)}));
    EXPECT_THAT(numbers, Not(UnorderedElementsAre(3, 2, 1)));
    EXPECT_THAT(std::vector<int>{5}, Not(UnorderedElementsAre(5)));
    EXPECT_THAT(numbers, Not(IsSubsetOf({1, 2, 3, 4})));
    EXPECT_THAT(numbers, Not(IsSupersetOf({1, 2})));
}

TEST(Parts, Passes) {
    const std::pair<int, std::string> pair{1, "abc"};
    const Point point{1, 2};
    const int three = 3;
    // A unique_ptr can't be copied, so this value shows that matching and printing work by
    // reference.
    const auto owned = std::make_unique<int>(5);
    const auto shared = std::make_shared<int>(6);
    const std::optional<int> engaged = 3;
    const std::variant<int, double> variant = 2.5;
    EXPECT_THAT(pair, Pair(1, "abc"));
    EXPECT_THAT(pair, Pair(Lt(2), StartsWith("a")));
    EXPECT_THAT(pair, Key(1));
    EXPECT_THAT(point, Field(&Point::x, 1));
    EXPECT_THAT(point, Field("y", &Point::y, Gt(1)));
    // Field also accepts a pointer to the object and follows it.
    EXPECT_THAT(&point, Field(&Point::y, 2));
    EXPECT_THAT(point, Property(&Point::Sum, 3));
    EXPECT_THAT(point, Property("Sum", &Point::Sum, Lt(4)));
    EXPECT_THAT(&three, Pointee(3));
    EXPECT_THAT(owned, Pointee(Gt(4)));
    EXPECT_THAT(shared, Pointee(6));
    EXPECT_THAT(engaged, Optional(3));
    EXPECT_THAT(variant, VariantWith<double>(2.5));
    // The variant holds a double, so VariantWith<int> fails on the alternative alone, even with a
    // wildcard for the value.
    EXPECT_THAT(variant, Not(VariantWith<int>(_)));
}

TEST(Parts, Fail) {
    const std::pair<int, std::string> pair{1, "abc"};
    const Point point{1, 2};
    const Point* no_point = nullptr;
    const int three = 3;
    const int* none = nullptr;
    const auto owned = std::make_unique<int>(5);
    const std::optional<int> engaged = 3;
    const std::optional<int> empty;
    // The literal 3 selects the int alternative. VariantWith<double> then fails for the wrong type
    // and VariantWith<int>(4) for the wrong value, two different messages.
    const std::variant<int, double> variant = 3;
    EXPECT_THAT(pair, Pair(Eq(1), StartsWith("x")));
    EXPECT_THAT(pair, Pair(2, _));
    EXPECT_THAT(pair, Key(2));
    EXPECT_THAT(point, Field(&Point::x, 5));
    // Giving the field's name puts it into the description; the line before has the same mismatch
    // without a name.
    EXPECT_THAT(point, Field("x", &Point::x, 5));
    EXPECT_THAT(&point, Field(&Point::x, 5));
    // With a null pointer there is no field to read: the matcher refuses the value without
    // following it. Pointee on a null pointer and Optional on an empty one, below, do likewise.
    EXPECT_THAT(no_point, Field(&Point::x, 5));
    EXPECT_THAT(point, Property(&Point::Sum, Gt(5)));
    EXPECT_THAT(point, Property("Sum", &Point::Sum, Gt(5)));
    EXPECT_THAT(&three, Pointee(4));
    EXPECT_THAT(none, Pointee(4));
    EXPECT_THAT(owned, Pointee(4));
    EXPECT_THAT(engaged, Optional(4));
    EXPECT_THAT(empty, Optional(4));
    EXPECT_THAT(variant, VariantWith<double>(1.5));
    EXPECT_THAT(variant, VariantWith<int>(4));
    EXPECT_THAT(pair, Not(Pair(1, "abc")));
    EXPECT_THAT(pair, Not(Key(1)));
    EXPECT_THAT(point, Not(Field(&Point::x, 1)));
    EXPECT_THAT(point, Not(Property(&Point::Sum, 3)));
    EXPECT_THAT(&three, Not(Pointee(3)));
    EXPECT_THAT(engaged, Not(Optional(3)));
    EXPECT_THAT(variant, Not(VariantWith<int>(3)));
}

TEST(Logic, Passes) {
    const int three = 3;
    EXPECT_THAT(three, AllOf(Gt(1), Lt(5)));
    EXPECT_THAT(three, AllOf(Gt(1), Lt(5), Ne(4)));
    EXPECT_THAT(three, AnyOf(Gt(5), Lt(4)));
    EXPECT_THAT(three, Not(Eq(4)));
    EXPECT_THAT(three, Not(Not(Eq(3))));
    EXPECT_THAT(three, _);
    // A<int>() and An<int>() accept any value of that type, like the wildcard but with the type
    // spelled out.
    EXPECT_THAT(three, A<int>());
    EXPECT_THAT(three, An<int>());
    EXPECT_THAT(three, Truly([](int value) { return value > 2; }));
    EXPECT_THAT(std::string("hello"), AllOf(StartsWith("h"), EndsWith("o"), SizeIs(5)));
}

TEST(Logic, Fail) {
    const int three = 3;
    EXPECT_THAT(three, AllOf(Gt(1), Lt(2)));
    EXPECT_THAT(three, AnyOf(Gt(5), Lt(2)));
    EXPECT_THAT(three, AllOf(Gt(1), Lt(5), Ne(3)));
    // Both parts hold for 3, so the negation fails, and the description has to turn "and" into
    // "or" over the negated parts.
    EXPECT_THAT(three, Not(AllOf(Gt(1), Lt(5))));
    EXPECT_THAT(three, Not(AnyOf(Gt(1), Lt(5))));
    EXPECT_THAT(three, Not(_));
    EXPECT_THAT(three, Not(A<int>()));
    EXPECT_THAT(three, Truly([](int value) { return value > 5; }));
    EXPECT_THAT(three, Not(Truly([](int value) { return value > 1; })));
    EXPECT_THAT(std::string("hello"), AllOf(StartsWith("h"), EndsWith("x")));
    // IsOdd refuses 4 while IsNear(4) accepts it. Both write an explanation, so the message shows
    // whose text is kept when the parts disagree.
    EXPECT_THAT(4, AllOf(IsOdd(), IsNear(4)));
    EXPECT_THAT(1, Not(AllOf(IsOdd(), IsNear(1))));
    // Both parts refuse 4: its remainder is 0 and it lies 3 away from 1.
    EXPECT_THAT(4, AnyOf(IsOdd(), IsNear(1)));
    EXPECT_THAT(1, Not(AnyOf(IsNear(1), IsOdd())));
}

TEST(Nested, Fail) {
    const std::vector<std::pair<std::string, int>> scores{{"ann", 3}, {"bob", 5}};
    const std::map<std::string, std::vector<int>> lists{{"a", {1, 2}}, {"b", {}}};
    const std::vector<std::optional<int>> maybes{1, std::nullopt};
    const std::vector<std::vector<int>> nested{{1}, {2, 3}};
    EXPECT_THAT(scores, ElementsAre(Pair(StartsWith("a"), Gt(3)), _));
    EXPECT_THAT(scores, Contains(Pair(HasSubstr("o"), Lt(5))));
    // "ann" with 3 passes; "bob" with 5 fails at Lt(5), so the explanation has to lead from the
    // element's index through the pair's second half to the inner matcher.
    EXPECT_THAT(scores, Each(Pair(SizeIs(3), AllOf(Gt(2), Lt(5)))));
    EXPECT_THAT(lists, Contains(Pair("b", Not(IsEmpty()))));
    EXPECT_THAT(lists, ElementsAre(Pair("a", ElementsAre(1, 3)), Pair("b", IsEmpty())));
    EXPECT_THAT(maybes, ElementsAre(Optional(1), Optional(2)));
    EXPECT_THAT(nested, ElementsAre(ElementsAre(1), ElementsAre(2, 4)));
    // Only {2, 3} has two elements, so one SizeIs(2) stays unpaired along with {1}.
    EXPECT_THAT(nested, UnorderedElementsAre(SizeIs(2), SizeIs(2)));
    EXPECT_THAT(std::vector<int>({1, 2}), ElementsAre(IsOdd(), IsOdd()));
    // 1 fails Gt(1) and 2 fails IsOdd, so no single element satisfies both, although each
    // condition is met by none or one of them.
    EXPECT_THAT(std::vector<int>({1, 2}), Contains(AllOf(Gt(1), IsOdd())));
}

TEST(Custom, Passes) {
    const Matcher<int> greater = Gt(5);
    // A plain value converts to a Matcher, meaning equality with it.
    const Matcher<int> equal = 7;
    const Matcher<const std::string&> text = "abc";
    const Matcher<std::string> prefix = StartsWith("a");
    EXPECT_THAT(4, IsEven());
    EXPECT_THAT(3, IsOdd());
    EXPECT_THAT(9, IsDivisibleBy(3));
    EXPECT_THAT(5, IsNear(4));
    EXPECT_THAT(5, IsBetween(1, 5));
    EXPECT_THAT(6, IsSumOf(1, 2, 3));
    EXPECT_THAT(std::string("abc"), HasLength(Lt(4)));
    EXPECT_THAT(6, greater);
    EXPECT_THAT(7, equal);
    EXPECT_THAT(std::string("abc"), text);
    EXPECT_THAT(std::string("abc"), prefix);
    EXPECT_THAT(14, IsMultipleOfSeven());
    EXPECT_THAT(2, Positive());
    EXPECT_THAT(std::vector<int>({6, 8}), Each(greater));
    EXPECT_TRUE(greater.Matches(9));
    EXPECT_FALSE(greater.Matches(2));
    // Value and Matches give the verdict as a bool and report nothing by themselves, which is why
    // EXPECT_TRUE surrounds them.
    EXPECT_TRUE(testing::Value(8, IsEven()));
    EXPECT_TRUE(testing::Matches(Lt(3))(2));
    EXPECT_EQ(testing::DescribeMatcher<int>(Gt(2)), "is > 2");
    // The second argument asks for the negated description.
    EXPECT_EQ(testing::DescribeMatcher<int>(Gt(2), true), "isn't > 2");
    EXPECT_EQ(testing::DescribeMatcher<int>(IsDivisibleBy(4)), "is divisible by (divisor: 4)");
}

TEST(Custom, Fail) {
    const Matcher<int> greater = Gt(5);
    const Matcher<const std::string&> text = "abc";
    EXPECT_THAT(3, IsEven());
    EXPECT_THAT(4, IsOdd());
    EXPECT_THAT(3, Not(IsOdd()));
    EXPECT_THAT(7, IsDivisibleBy(3));
    EXPECT_THAT(9, IsNear(3));
    EXPECT_THAT(7, IsBetween(1, 5));
    EXPECT_THAT(7, IsSumOf(1, 2, 3));
    EXPECT_THAT(8, Not(IsEven()));
    EXPECT_THAT(std::string("abcde"), HasLength(Lt(4)));
    EXPECT_THAT(3, greater);
    EXPECT_THAT(3, Not(greater));
    EXPECT_THAT(std::string("abd"), text);
    EXPECT_THAT(15, IsMultipleOfSeven());
    EXPECT_THAT(14, Not(IsMultipleOfSeven()));
    EXPECT_THAT(-2, Positive());
    EXPECT_THAT(2, Not(Positive()));
    EXPECT_THAT(std::vector<int>({6, 2}), Each(greater));
}

TEST(Printing, Fail) {
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments. IsEmpty serves here merely to fail, so that the container is printed.
    EXPECT_THAT((std::vector<std::string>{"a", "b\n"}), IsEmpty());
    EXPECT_THAT((std::map<std::string, int>{{"a", 1}, {"b", 2}}), IsEmpty());
    // GoogleTest shortens long containers after 32 elements, so 40 are enough to make the ellipsis
    // appear.
    EXPECT_THAT(std::vector<int>(40, 7), IsEmpty());
    EXPECT_THAT((std::vector<bool>{true, false}), IsEmpty());
    EXPECT_THAT((std::array<char, 3>{'x', '\0', '\''}), IsEmpty());
    EXPECT_THAT((std::tuple<int, char, std::string>{1, 'c', "s"}), Eq(std::tuple<int, char, std::string>{2, 'c', "s"}));
    EXPECT_THAT((std::pair<int, int>{1, 2}), Eq(std::pair<int, int>{2, 1}));
    EXPECT_THAT((std::pair<short, long>{1, 2}), Eq(std::pair<short, long>{2, 1}));
    EXPECT_THAT(std::optional<std::string>("s"), Eq(std::nullopt));
    EXPECT_THAT(std::optional<int>(), Eq(std::optional<int>(2)));
    EXPECT_THAT(kZero, Eq(kOne));
    EXPECT_THAT(Scoped::kThree, Ne(Scoped::kThree));
    // A predicate that refuses everything forces the failure, so that Printed's stream operator is
    // used for the message; the next line does the same for PrintTo.
    EXPECT_THAT(Printed{1}, Truly([](const Printed&) { return false; }));
    EXPECT_THAT(WithPrintTo{2}, Truly([](const WithPrintTo&) { return false; }));
    // Point has neither a stream operator nor PrintTo, so its bytes are printed. Padding would
    // bring undefined bytes into the text and make the comparison unstable.
    EXPECT_THAT((Point{1, 2}), Truly([](const Point&) { return false; }));
    EXPECT_THAT((std::vector<Point>{{3, 4}}), IsEmpty());
    EXPECT_THAT(std::unique_ptr<int>(), NotNull());
    EXPECT_THAT(std::shared_ptr<int>(), NotNull());
    EXPECT_THAT(static_cast<unsigned char>(200), Eq(1));
    EXPECT_THAT(static_cast<signed char>(-3), Eq(1));
    EXPECT_THAT(L'x', Eq(L'y'));
    EXPECT_THAT('\0', Eq('a'));
    EXPECT_THAT(char16_t(5), Eq(char16_t(6)));
    EXPECT_THAT(std::string("\x01\xff"), IsEmpty());
    // Valid UTF-8 beyond ASCII, in contrast to the line above, where the byte 0xff can't occur in
    // UTF-8 at all.
    EXPECT_THAT(std::string("caf\xc3\xa9"), IsEmpty());
    // Joined at run time because a hex escape takes in every hex digit after it: written as one
    // literal, the "f" would become part of the escape. The printer faces the same ambiguity when
    // it shows the text.
    const std::string hex_then_digit = std::string("\x01") + "f";
    EXPECT_THAT(hex_then_digit, IsEmpty());
    EXPECT_THAT(1e100, Eq(2.0));
    EXPECT_THAT(123456789.0, Eq(2.0));
    // The two zeros compare equal, so Ne fails, while the printed value can still show the sign.
    EXPECT_THAT(-0.0, Ne(0.0));
    EXPECT_THAT(std::numeric_limits<double>::infinity(), Eq(2.0));
    EXPECT_THAT(3LL, Eq(4));
    EXPECT_THAT(3ULL, Eq(4u));
    EXPECT_THAT(static_cast<short>(3), Eq(4));
    EXPECT_THAT(1.5L, Eq(2.0L));
    EXPECT_THAT(nullptr, NotNull());
    // Each element of the matrix is itself an array, so ElementsAre nests: row 1 holds 4 where 5
    // is expected.
    const int matrix[2][2] = {{1, 2}, {3, 4}};
    EXPECT_THAT(matrix, ElementsAre(_, ElementsAre(3, 5)));
    const char* none = nullptr;
    EXPECT_THAT(none, NotNull());
}

TEST(More, Passes) {
    const std::vector<int> numbers{1, 2, 2, 3};
    const int one = 1;
    EXPECT_THAT(numbers, Contains(2).Times(2));
    EXPECT_THAT(numbers, Contains(7).Times(0));
    // Times takes a matcher for the count too: 2, 2 and 3 exceed 1, which makes three.
    EXPECT_THAT(numbers, Contains(Gt(1)).Times(Ge(3)));
    EXPECT_THAT(numbers, ContainerEq(std::vector<int>{1, 2, 2, 3}));
    EXPECT_THAT(3, ResultOf(Twice, 6));
    EXPECT_THAT(3, ResultOf("twice", Twice, Gt(5)));
    EXPECT_THAT((std::tuple<int, std::string>{1, "a"}), FieldsAre(1, "a"));
    EXPECT_THAT((Point{1, 2}), FieldsAre(Lt(2), 2));
    EXPECT_THAT(std::nan(""), IsNan());
    EXPECT_THAT(numbers, UnorderedPointwise(Eq(), std::vector<int>{3, 2, 1, 2}));
    // Some assignment must put each element below its partner: 1 with 2, both 2s with the 3s, and
    // 3 with 4.
    EXPECT_THAT(numbers, UnorderedPointwise(Lt(), {4, 3, 3, 2}));
    EXPECT_THAT((std::vector<int>{3, 1, 2}), WhenSorted(ElementsAre(1, 2, 3)));
    // The comparator sorts in descending order, so the inner matcher sees 3, 2, 1; the vector
    // itself isn't changed.
    EXPECT_THAT((std::vector<int>{1, 3, 2}), WhenSortedBy([](int a, int b) { return a > b; }, ElementsAre(3, 2, 1)));
    EXPECT_THAT(numbers, BeginEndDistanceIs(4));
    EXPECT_THAT(5, TypedEq<int>(5));
    // Ref and Address test which object it is, not its value, so the same variable has to stand on
    // both sides.
    EXPECT_THAT(one, Ref(one));
    EXPECT_THAT(one, Address(&one));
    EXPECT_THAT(one, Conditional(true, 1, 2));
    EXPECT_THAT(3, AllOfArray({Gt(1), Gt(2)}));
    EXPECT_THAT(3, AnyOfArray(std::vector<int>{2, 3}));
    EXPECT_THAT(3, IsOneOf(1, 2, 3, 4));
}

TEST(More, Fail) {
    const std::vector<int> numbers{1, 2, 2, 3};
    const int one = 1;
    // It equals one in value but is another object, so Ref(other) and Address(&other) fail
    // although the printed values agree.
    const int other = 1;
    EXPECT_THAT(numbers, Contains(2).Times(3));
    EXPECT_THAT(numbers, Contains(2).Times(Ge(3)));
    EXPECT_THAT(numbers, Contains(7).Times(1));
    EXPECT_THAT(numbers, Contains(1).Times(2));
    EXPECT_THAT(numbers, Not(Contains(2).Times(2)));
    EXPECT_THAT(numbers, Not(Contains(7).Times(0)));
    // The same distinct values in another arrangement: nothing is missing or unexpected, so
    // ContainerEq has no differing elements to list.
    EXPECT_THAT(numbers, ContainerEq(std::vector<int>{1, 3, 2}));
    EXPECT_THAT(numbers, ContainerEq(std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_THAT(numbers, ContainerEq(std::vector<int>{0, 1, 2, 3}));
    // Here there is a difference both ways: 3 is unexpected and 5 is missing.
    EXPECT_THAT(numbers, ContainerEq(std::vector<int>{5, 1, 2}));
    EXPECT_THAT(numbers, Not(ContainerEq(numbers)));
    EXPECT_THAT(3, ResultOf(Twice, 7));
    EXPECT_THAT(3, ResultOf("twice", Twice, Gt(7)));
    EXPECT_THAT(3, Not(ResultOf(Twice, 6)));
    EXPECT_THAT(3, Not(ResultOf("twice", Twice, 6)));
    EXPECT_THAT((std::tuple<int, std::string>{1, "a"}), FieldsAre(1, "b"));
    EXPECT_THAT((std::pair<int, int>{1, 2}), FieldsAre(2, _));
    EXPECT_THAT((Point{1, 2}), FieldsAre(1, 3));
    EXPECT_THAT((Point{1, 2}), Not(FieldsAre(1, 2)));
    EXPECT_THAT(1.0, IsNan());
    EXPECT_THAT(std::nan(""), Not(IsNan()));
    EXPECT_THAT(numbers, UnorderedPointwise(Eq(), std::vector<int>{3, 2, 1, 9}));
    // Four elements against five expected values: the lengths already rule out a full pairing.
    EXPECT_THAT(numbers, UnorderedPointwise(Lt(), std::vector<int>{2, 3, 3, 4, 5}));
    EXPECT_THAT(numbers, Not(UnorderedPointwise(Eq(), std::vector<int>{3, 2, 2, 1})));
    EXPECT_THAT(numbers, WhenSorted(ElementsAre(1, 2, 3, 4)));
    EXPECT_THAT((std::vector<int>{3, 1}), WhenSorted(ElementsAre(1, 4)));
    EXPECT_THAT((std::vector<int>{3, 1}), Not(WhenSorted(ElementsAre(1, 3))));
    // In descending order the vector becomes 3, 1, so the expected 1, 3 fails even though it is
    // the original order.
    EXPECT_THAT((std::vector<int>{1, 3}), WhenSortedBy([](int a, int b) { return a > b; }, ElementsAre(1, 3)));
    EXPECT_THAT(numbers, BeginEndDistanceIs(2));
    EXPECT_THAT(numbers, Not(BeginEndDistanceIs(4)));
    EXPECT_THAT(5, TypedEq<int>(6));
    EXPECT_THAT(one, Ref(other));
    EXPECT_THAT(one, Not(Ref(one)));
    EXPECT_THAT(one, Address(&other));
    EXPECT_THAT(one, Not(Address(&one)));
    EXPECT_THAT(one, Conditional(true, 2, 3));
    // A false condition selects the last argument, Not(1), which refuses 1.
    EXPECT_THAT(one, Conditional(false, 1, Not(1)));
    EXPECT_THAT(3, AllOfArray({Gt(1), Gt(4)}));
    EXPECT_THAT(3, AnyOfArray({1, 2}));
    // With no alternatives nothing can match, while an empty AllOfArray on the next line matches
    // everything and fails only through Not.
    EXPECT_THAT(3, AnyOfArray(std::vector<int>{}));
    EXPECT_THAT(3, Not(AllOfArray(std::vector<int>{})));
    EXPECT_THAT(numbers, Each(AnyOf(1, 2)));
    EXPECT_THAT(numbers, SizeIs(AllOf(Gt(5), Lt(9))));
    EXPECT_THAT(7, IsOneOf(1, 2, 3, 4));
    EXPECT_THAT(std::string("ann"), IsNamed("bob"));
    EXPECT_THAT(std::string("ann"), IsNamed(std::string("bob")));
}

// What a matcher says of a value it matches, seen through Not: the inner
// matchers' explanations, joined.
TEST(Explanations, Fail) {
    const std::vector<int> odd{1, 3};
    const std::pair<int, int> pair{1, 3};
    const Point point{1, 3};
    const int three = 3;
    const std::optional<int> engaged = 3;
    EXPECT_THAT(odd, Not(ElementsAre(IsOdd(), IsOdd())));
    // The plain 3 explains nothing when it matches, so only IsOdd's text is there to be joined.
    EXPECT_THAT(odd, Not(ElementsAre(IsOdd(), 3)));
    EXPECT_THAT(odd, Not(UnorderedElementsAre(IsOdd(), IsOdd())));
    EXPECT_THAT(odd, Not(Each(IsOdd())));
    EXPECT_THAT(odd, Not(Contains(IsOdd()).Times(2)));
    // The size, 2, is what IsNear sees, so its text says 0 away.
    EXPECT_THAT(odd, Not(SizeIs(IsNear(2))));
    EXPECT_THAT(odd, Not(WhenSorted(ElementsAre(IsOdd(), IsOdd()))));
    EXPECT_THAT(odd, Not(IsSupersetOf({IsOdd()})));
    EXPECT_THAT(pair, Not(FieldsAre(IsOdd(), IsOdd())));
    EXPECT_THAT(pair, Not(Pair(1, IsOdd())));
    EXPECT_THAT(pair, Not(Key(IsOdd())));
    EXPECT_THAT(point, Not(Field(&Point::x, IsOdd())));
    EXPECT_THAT(&point, Not(Field(&Point::x, IsOdd())));
    EXPECT_THAT(point, Not(Property(&Point::Sum, IsNear(4))));
    EXPECT_THAT(&three, Not(Pointee(IsOdd())));
    EXPECT_THAT(engaged, Not(Optional(IsOdd())));
    EXPECT_THAT(three, Not(ResultOf(Twice, IsNear(6))));
    // IsNear(9) refuses 3, being 6 away, and IsOdd accepts it, which shows whose explanation a
    // matching AnyOf passes on.
    EXPECT_THAT(three, Not(AnyOf(IsNear(9), IsOdd())));
    EXPECT_THAT(three, Not(Conditional(false, IsEven(), IsOdd())));
    // AreClose writes no explanation, so unlike the checks with IsOdd this one shows a match with
    // nothing to add.
    EXPECT_THAT(odd, Not(Pointwise(AreClose(), odd)));
    EXPECT_THAT(odd, Not(ContainerEq(odd)));
}
