// The streaming JSON writer: how texts of any bytes are written, where commas
// and colons go, the calls it refuses, RFC 3339 dates, and that what it writes
// is read back by real JSON readers with the original bytes recoverable.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "testsupport.h"

// Last: it brings the support library's names into the global namespace.
#include "support/json.h"
#include "stringoutput.h"

namespace {

// Collects everything written, without the 254-character limit of ostringstream2.
using isotest::StringOutput;

// Uses a new writer for each call, so the result is a whole document made of one text. The length
// is passed along with the pointer, which lets zero bytes inside the text reach the writer.
std::string jsonString(const std::string& bytes) {
    StringOutput out;
    JsonWriter(out).string(bytes.data(), bytes.size());
    return out.text;
}

// Runs the calls on a fresh writer and returns the message of the Failure they raise. An empty
// result means nothing was refused, and since the misuse table expects a non-empty message in each
// row, an accepted misuse shows up as a mismatch. Exceptions of other types pass through to the
// test framework.
std::string failureOf(const std::function<void(JsonWriter&)>& calls) {
    StringOutput out;
    JsonWriter w(out);
    try {
        calls(w);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// ---------------------------------------------------------------- texts

struct TextCase {
    const char* what;
    // A std::string rather than a pointer, so that a row can hold zero bytes; such rows must give
    // the length, as a plain literal would end at the first zero.
    std::string bytes;
    const char* expected;
};

// GoogleTest finds this by the type's namespace and uses it to describe the parameter, so a
// failing row shows its label instead of a dump of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, WritesBytesAsValidJson) { EXPECT_EQ(GetParam().expected, jsonString(GetParam().bytes)); }

const TextCase TEXT_CASES[] = {
    {"empty", "", R"("")"},
    {"plain ASCII with DEL", "README.TXT;1 ~\x7f", "\"README.TXT;1 ~\x7f\""},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"slash is left alone", "a/b", R"("a/b")"},
    {"line end and tab", "a\nb\tc", R"("a\nb\tc")"},
    {"other control bytes", std::string("\x01\r\x1f\x08\x0c", 5), R"("\u0001\u000d\u001f\u0008\u000c")"},
    {"NUL inside a text", std::string("a\0b", 3), R"("a\u0000b")"},
    {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
    {"three-byte UTF-8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    {"last before surrogates and first after", "\xed\x9f\xbf\xee\x80\x80", "\"\xed\x9f\xbf\xee\x80\x80\""},
    {"U+FFFF and U+2028 pass", "\xef\xbf\xbf\xe2\x80\xa8", "\"\xef\xbf\xbf\xe2\x80\xa8\""},
    {"Latin-1 byte", "caf\xe9", R"("caf\udce9")"},
    {"stray continuation byte", "a\x80z", R"("a\udc80z")"},
    {"0xFF and 0xFE", "\xff\xfe", R"("\udcff\udcfe")"},
    {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
    {"overlong NUL", "\xc1\x80", R"("\udcc1\udc80")"},
    {"overlong three-byte", "\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},
    {"overlong four-byte", "\xf0\x8f\xbf\xbf", R"("\udcf0\udc8f\udcbf\udcbf")"},
    {"encoded high surrogate", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
    {"encoded low surrogate", "\xed\xb2\x80", R"("\udced\udcb2\udc80")"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
    {"lead byte above U+10FFFF", "\xf5\x80\x80\x80", R"("\udcf5\udc80\udc80\udc80")"},
    {"five-byte lead", "\xf8\x88\x80\x80\x80", R"("\udcf8\udc88\udc80\udc80\udc80")"},
    {"sequence cut by the end", "ab\xe2\x82", R"("ab\udce2\udc82")"},
    {"lead byte alone at the end", "\xc3", R"("\udcc3")"},
    {"sequence cut by ASCII", "\xe2\x82z", R"("\udce2\udc82z")"},
    {"sequence cut by a new lead", "\xe2\xc3\xa9", "\"\\udce2\xc3\xa9\""},
    {"four-byte cut after three", "\xf0\x9f\x98", R"("\udcf0\udc9f\udc98")"},
    {"bad byte between good ones", "\xc3\xa9\x80\xc3\xa9", "\"\xc3\xa9\\udc80\xc3\xa9\""},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonText, ::testing::ValuesIn(TEXT_CASES));

// The table's tests run under the name Table/JsonText, so this plain TEST can share the suite name
// without taking a parameter.
TEST(JsonText, KeysAreWrittenAsTexts) {
    StringOutput out;
    JsonWriter w(out);
    w.beginObject();
    w.key("na\"me\x01\xff");
    // The key needs a value before the object may close; null is the shortest one that leaves the
    // key as the only text in the output.
    w.null();
    w.endObject();
    EXPECT_EQ(R"({"na\"me\u0001\udcff":null})", out.text);
}

TEST(JsonText, NulTerminatedFormStopsAtTheZero) {
    StringOutput out;
    // The literal holds seven characters and a zero in the middle, but the form without a length
    // sees only the first three. Texts that may contain zeros need the form with a length.
    JsonWriter(out).string("abc\0def");
    EXPECT_EQ(R"("abc")", out.text);
}

// ---------------------------------------------------------------- structure

TEST(JsonStructure, CommasAndColonsThroughNesting) {
    StringOutput out;
    JsonWriter w(out);
    w.beginObject();
    w.key("empty object");
    w.beginObject();
    w.endObject();
    w.key("empty array");
    w.beginArray();
    w.endArray();
    w.key("list");
    w.beginArray();
    w.number(uint64_t(1));
    w.beginArray();
    w.endArray();
    w.beginObject();
    w.key("a");
    w.boolean(true);
    w.key("b");
    w.boolean(false);
    w.endObject();
    // Whether a comma is due has to be remembered for each level separately: the first null here
    // takes none although the outer list already has three elements, and "x" after the close takes
    // one again.
    w.beginArray();
    w.null();
    w.null();
    w.endArray();
    w.string("x");
    w.endArray();
    w.key("last");
    w.number(int64_t(-2));
    w.endObject();
    EXPECT_EQ(R"({"empty object":{},"empty array":[],"list":[1,[],{"a":true,"b":false},[null,null],"x"],"last":-2})",
              out.text);
}

TEST(JsonStructure, ScalarAsTheWholeDocument) {
    StringOutput out;
    JsonWriter(out).boolean(false);
    EXPECT_EQ("false", out.text);
}

struct NumberCase {
    // A callable instead of a stored value, because each row has to reach number() with its own
    // argument type; one common field would convert them all to the same type.
    std::function<void(JsonWriter&)> write;
    const char* expected;
};

TEST(JsonStructure, NumbersInDecimalWhateverTheOutputBase) {
    const NumberCase cases[] = {
        {[](JsonWriter& w) { w.number(uint64_t(0)); }, "0"},
        {[](JsonWriter& w) { w.number(UINT64_MAX); }, "18446744073709551615"},
        {[](JsonWriter& w) { w.number(INT64_MIN); }, "-9223372036854775808"},
        {[](JsonWriter& w) { w.number(INT64_MAX); }, "9223372036854775807"},
        {[](JsonWriter& w) { w.number(int64_t(-1)); }, "-1"},
        {[](JsonWriter& w) { w.number(int64_t(0)); }, "0"},
        {[](JsonWriter& w) { w.number(uint32_t(4294967295u)); }, "4294967295"},
        {[](JsonWriter& w) { w.number(-5); }, "-5"},
        {[](JsonWriter& w) { w.number(uint8_t(255)); }, "255"},
    };
    for (const NumberCase& c : cases) {
        StringOutput out;
        // Set before the writer sees the output. If number() honoured these settings, 255 would
        // come out as ff padded to eight characters instead of 255.
        out << mystl::hex << mystl::setw(8);
        JsonWriter w(out);
        c.write(w);
        EXPECT_EQ(c.expected, out.text);
    }
}

TEST(JsonStructure, NestsToTheLimit) {
    StringOutput out;
    JsonWriter w(out);
    // Opens exactly MAX_DEPTH arrays, the deepest nesting allowed; the "too deep" misuse case
    // opens one more. Each array holds at most one element, so the expected text has no commas.
    for (size_t i = 0; i < JsonWriter::MAX_DEPTH; ++i)
        w.beginArray();
    for (size_t i = 0; i < JsonWriter::MAX_DEPTH; ++i)
        w.endArray();
    EXPECT_EQ(std::string(JsonWriter::MAX_DEPTH, '[') + std::string(JsonWriter::MAX_DEPTH, ']'), out.text);
}

struct MisuseCase {
    const char* what;
    std::function<void(JsonWriter&)> calls;
    const char* message;
};

TEST(JsonStructure, RefusesCallsThatDoNotFit) {
    const MisuseCase cases[] = {
        {"too deep",
         [](JsonWriter& w) {
             // The <= makes one beginObject more than the limit allows. The key makes each nested
             // object a legal value, so depth is the only thing left to refuse, and the exception
             // leaves the loop at the last beginObject.
             for (size_t i = 0; i <= JsonWriter::MAX_DEPTH; ++i) {
                 w.beginObject();
                 w.key("k");
             }
         },
         "JSON writer: objects and arrays nested too deep"},
        {"value without key",
         [](JsonWriter& w) {
             w.beginObject();
             w.number(1);
         },
         "JSON writer: a value in an object without its key"},
        {"second value after a key",
         [](JsonWriter& w) {
             w.beginObject();
             w.key("a");
             w.null();
             // The first null used up the key, so this one is refused just like a value that never
             // had a key.
             w.null();
         },
         "JSON writer: a value in an object without its key"},
        {"key in an array",
         [](JsonWriter& w) {
             w.beginArray();
             w.key("a");
         },
         "JSON writer: a key outside an object"},
        {"key at the top", [](JsonWriter& w) { w.key("a"); }, "JSON writer: a key outside an object"},
        {"two keys",
         [](JsonWriter& w) {
             w.beginObject();
             w.key("a");
             w.key("b");
         },
         "JSON writer: a key after a key"},
        {"close with a key pending",
         [](JsonWriter& w) {
             w.beginObject();
             w.key("a");
             w.endObject();
         },
         "JSON writer: an object closed after a key without its value"},
        {"array closed as object",
         [](JsonWriter& w) {
             w.beginArray();
             // One container is open, so counting levels alone would accept this close; the writer
             // must also know which kind is open.
             w.endObject();
         },
         "JSON writer: a close that does not match what is open"},
        {"close with nothing open", [](JsonWriter& w) { w.endArray(); },
         "JSON writer: a close that does not match what is open"},
        {"second top-level value",
         [](JsonWriter& w) {
             w.beginArray();
             w.endArray();
             // Closing the outermost array completes the document, so even a well-formed value is
             // refused after it.
             w.null();
         },
         "JSON writer: a second top-level value"},
    };
    for (const MisuseCase& c : cases)
        EXPECT_EQ(c.message, failureOf(c.calls)) << c.what;
}

// ---------------------------------------------------------------- dates

struct DateCase {
    CalendarTime time;
    const char* expected;  // nullptr: out of range
};

void PrintTo(const DateCase& c, std::ostream* os) {
    const CalendarTime& t = c.time;
    *os << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":" << t.second << " "
        << t.gmtOffsetMinutes;
}

class JsonDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(JsonDate, TextOrNull) {
    const DateCase& c = GetParam();
    // One more than the text length, for the terminating zero.
    char text[RFC3339_LENGTH + 1];
    bool valid = rfc3339(c.time, text);
    StringOutput out;
    // The same time goes through rfc3339 directly and through the writer, so both must agree on
    // what is in range.
    JsonWriter(out).date(c.time);
    if (c.expected == nullptr) {
        EXPECT_FALSE(valid);
        // A refused time must still leave a terminated, empty string in the buffer, which starts
        // out uninitialised.
        EXPECT_EQ("", std::string(text));
        EXPECT_EQ("null", out.text);
    } else {
        EXPECT_TRUE(valid);
        EXPECT_EQ(c.expected, std::string(text));
        EXPECT_EQ(std::string("\"") + c.expected + "\"", out.text);
    }
}

// The clock fields are written as given, not shifted by the offset. Offsets are in minutes: -570
// is 9 * 60 + 30 west, so -09:30, and 1439 either way is the last accepted. February 29 passes in
// 2000, divisible by 400, but not in 1900, divisible only by 100. Second 60 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonDate,
    ::testing::Values(DateCase{{2013, 5, 4, 12, 30, 0, 60}, "2013-05-04T12:30:00+01:00"},
                      DateCase{{1970, 1, 1, 0, 0, 0, 0}, "1970-01-01T00:00:00+00:00"},
                      DateCase{{1999, 12, 31, 23, 59, 59, -300}, "1999-12-31T23:59:59-05:00"},
                      DateCase{{2155, 6, 15, 8, 5, 9, -570}, "2155-06-15T08:05:09-09:30"},
                      DateCase{{2024, 3, 1, 1, 2, 3, 345}, "2024-03-01T01:02:03+05:45"},
                      DateCase{{0, 1, 1, 0, 0, 0, 0}, "0000-01-01T00:00:00+00:00"},
                      DateCase{{9999, 12, 31, 23, 59, 59, 1439}, "9999-12-31T23:59:59+23:59"},
                      DateCase{{1, 1, 1, 0, 0, 0, -1439}, "0001-01-01T00:00:00-23:59"},
                      DateCase{{2000, 2, 29, 0, 0, 0, 0}, "2000-02-29T00:00:00+00:00"},
                      DateCase{{2024, 2, 29, 0, 0, 0, 0}, "2024-02-29T00:00:00+00:00"},
                      DateCase{{1900, 2, 29, 0, 0, 0, 0}, nullptr}, DateCase{{2023, 2, 29, 0, 0, 0, 0}, nullptr},
                      DateCase{{2023, 4, 31, 0, 0, 0, 0}, nullptr}, DateCase{{2023, 1, 32, 0, 0, 0, 0}, nullptr},
                      DateCase{{2023, 1, 0, 0, 0, 0, 0}, nullptr}, DateCase{{2023, 0, 1, 0, 0, 0, 0}, nullptr},
                      DateCase{{2023, 13, 1, 0, 0, 0, 0}, nullptr}, DateCase{{-1, 1, 1, 0, 0, 0, 0}, nullptr},
                      DateCase{{10000, 1, 1, 0, 0, 0, 0}, nullptr}, DateCase{{2023, 1, 1, 24, 0, 0, 0}, nullptr},
                      DateCase{{2023, 1, 1, 0, 60, 0, 0}, nullptr}, DateCase{{2023, 1, 1, 0, 0, 60, 0}, nullptr},
                      DateCase{{2023, 1, 1, 0, 0, -1, 0}, nullptr}, DateCase{{2023, 1, 1, 0, 0, 0, 1440}, nullptr},
                      DateCase{{2023, 1, 1, 0, 0, 0, -1440}, nullptr},
                      DateCase{{0, 0, 0, 0, 0, 0, 0}, nullptr}));

// ---------------------------------------------------------------- real readers

// Bytes of every kind, from a fixed generator so that a failure repeats.
std::vector<std::string> sampleTexts() {
    std::vector<std::string> texts = {"", "plain", "caf\xc3\xa9", "\xe9t\xe9", std::string("\0\x1f\x7f", 3),
                                      "\xed\xa0\x80\xed\xb0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "q\"b\\s/"};
    uint32_t state = 12345;
    for (int t = 0; t < 64; ++t) {
        std::string s;
        for (int i = 0; i < 48; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every
            // platform.
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the lowest bits of this kind of generator repeat after
            // very few steps.
            s += char(state >> 16);
        }
        texts.push_back(s);
    }
    return texts;
}

std::string hexOf(const std::string& bytes) {
    std::string hex;
    // The bytes must be unsigned: as a negative char, 0xE9 would shift to a negative index. The
    // result, e9, has the lowercase form without separators that Python's hex() prints.
    for (unsigned char c : bytes) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}

std::string mixedDocument(const std::vector<std::string>& texts) {
    StringOutput out;
    JsonWriter w(out);
    w.beginObject();
    w.key("texts");
    w.beginArray();
    for (const std::string& s : texts)
        w.string(s.data(), s.size());
    w.endArray();
    w.key("numbers");
    w.beginArray();
    w.number(UINT64_MAX);
    w.number(INT64_MIN);
    w.endArray();
    w.key("date");
    w.date(CalendarTime{2013, 5, 4, 12, 30, 0, 60});
    w.key("bad date");
    // February 30 does not exist, so this value must arrive as null.
    w.date(CalendarTime{2013, 2, 30, 12, 30, 0, 60});
    // Has to stay the last key of the outer object, since the Python test picks it by position.
    w.key("\xff key");
    w.beginObject();
    w.key("t");
    w.boolean(true);
    w.key("f");
    w.boolean(false);
    w.endObject();
    w.endObject();
    return out.text;
}

const char* const PYTHON = "/usr/bin/python3";

TEST(JsonReaders, PythonJsonToolAcceptsTheDocument) {
    if (access(PYTHON, X_OK) != 0)
        SKIP_FOR_MISSING(PYTHON << " is not installed");
    isotest::TempDir tmp;
    isotest::writeFile(tmp.path("doc.json"), mixedDocument(sampleTexts()));
    isotest::RunResult r =
        isotest::runCommand({PYTHON, "-m", "json.tool"}, isotest::StdinSource::file(tmp.path("doc.json")));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\"2013-05-04T12:30:00+01:00\"")) << r.out;
    // The space after the colon comes from json.tool's own layout; the writer puts none there.
    EXPECT_NE(std::string::npos, r.out.find("\"bad date\": null")) << r.out;
}

// Python decodes the texts, turns each back into bytes the surrogateescape
// way and prints them in hexadecimal: they must be the bytes written.
TEST(JsonReaders, PythonRecoversTheOriginalBytes) {
    if (access(PYTHON, X_OK) != 0)
        SKIP_FOR_MISSING(PYTHON << " is not installed");
    std::vector<std::string> texts = sampleTexts();
    isotest::TempDir tmp;
    isotest::writeFile(tmp.path("doc.json"), mixedDocument(texts));
    // The file is opened as strict UTF-8, so an invalid byte written raw would make the script
    // fail. The surrogateescape encoding turns U+DCE9 back into byte E9.
    isotest::RunResult r = isotest::runCommand(
        {PYTHON, "-c",
         "import json,sys\n"
         "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
         "for s in doc['texts']: print(s.encode('utf-8', 'surrogateescape').hex())\n"
         "print(doc['numbers'], doc['date'], doc['bad date'], list(doc)[-1].encode('utf-8', 'surrogateescape'))\n",
         tmp.path("doc.json")});
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = isotest::splitLines(r.out);
    // One line for each text, an empty one for the empty text, plus the summary line. It is an
    // ASSERT because the loop below indexes lines by text number.
    ASSERT_EQ(texts.size() + 1, lines.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(hexOf(texts[i]), lines[i]) << "text " << i;
    // Python integers have no size limit, so both 64-bit extremes must come back digit for digit.
    EXPECT_EQ("[18446744073709551615, -9223372036854775808] 2013-05-04T12:30:00+01:00 None b'\\xff key'",
              lines.back());
}

TEST(JsonReaders, JqAcceptsTheDocument) {
    REQUIRE_TOOL("jq");
    isotest::TempDir tmp;
    isotest::writeFile(tmp.path("doc.json"), mixedDocument(sampleTexts()));
    isotest::RunResult r = isotest::runCommand({"jq", "-r", ".date, (.texts | length)"},
                                               isotest::StdinSource::file(tmp.path("doc.json")));
    EXPECT_EQ(0, r.status) << r.err;
    // With -r jq prints the date without quotes. Calling sampleTexts() again is sound because its
    // generator restarts from the same state: 9 fixed texts and 64 generated ones, 73 in all.
    EXPECT_EQ("2013-05-04T12:30:00+01:00\n" + std::to_string(sampleTexts().size()) + "\n", r.out);
}

}  // namespace
