// Contracts of the support library that the reports and the reader rely on.
#include "support/mystl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Copies the content into a std::string, so the expectations below compare characters rather than
// pointers and print both texts on a mismatch.
std::string text(const string2& s) { return s.c_str(); }

// ---------------------------------------------------------------- numbers

struct NumberCase {
    uint32_t value;
    bool hex;
    int width;
    const char* expected;
};

// The plain tests below can share this suite name because the instantiated cases register under
// the prefix Table/.
class NumberOutput : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberOutput, FormatsUnderBaseAndWidth) {
    const NumberCase& c = GetParam();
    // Each case gets a fresh stream, since a base set for one number would otherwise carry over to
    // the next.
    ostringstream2 os;
    if (c.hex)
        os << mystl::hex;
    os << mystl::setw(c.width) << c.value;
    EXPECT_EQ(c.expected, text(os.str()));
}

// The width is a minimum: 12345 at width 4 keeps its five digits, and widths 0 and -3 add nothing.
// Decimal pads with spaces, hex with zeros: 65536 is 10000 in hex and becomes 000010000 at width
// 9. 3000000000 lies above the signed 32-bit range, so it would come out negative if the value
// were formatted as signed.
INSTANTIATE_TEST_SUITE_P(Table, NumberOutput,
                         ::testing::Values(NumberCase{0, false, 1, "0"}, NumberCase{1234, false, 1, "1234"},
                                           NumberCase{7, false, 4, "   7"}, NumberCase{12345, false, 4, "12345"},
                                           NumberCase{2048, false, 9, "     2048"},
                                           NumberCase{3000000000u, false, 1, "3000000000"},
                                           NumberCase{42, false, 0, "42"}, NumberCase{255, true, 1, "ff"},
                                           NumberCase{255, true, 4, "00ff"}, NumberCase{0, true, 1, "0"},
                                           NumberCase{0, true, 6, "000000"}, NumberCase{65536, true, 9, "000010000"},
                                           NumberCase{4294967295u, true, 1, "ffffffff"},
                                           NumberCase{5, false, -3, "5"},
                                           NumberCase{5, false, 12, "           5"}));

TEST(NumberOutput, WidthAppliesToTheNextNumberOnly) {
    ostringstream2 os;
    // The 1 takes the whole width, four spaces and a digit; the 2 follows unpadded.
    os << mystl::setw(5) << 1u << 2u;
    EXPECT_EQ("    12", text(os.str()));
}

TEST(NumberOutput, TextDoesNotUseUpTheWidth) {
    ostringstream2 os;
    // The pending width passes over "ab" and is spent on the 5, which becomes two spaces and a
    // digit.
    os << mystl::setw(3) << "ab" << 5u;
    EXPECT_EQ("ab  5", text(os.str()));
}

TEST(NumberOutput, BaseStaysUntilChanged) {
    ostringstream2 a;
    a << mystl::hex << 255u << " " << 16u;
    EXPECT_EQ("ff 10", text(a.str()));
    ostringstream2 b;
    // 26 is 1a in hex, zero-filled to 001a; after dec the same value prints as 26.
    b << mystl::hex << mystl::setw(4) << 26u << mystl::dec << 26u;
    EXPECT_EQ("001a26", text(b.str()));
}

TEST(NumberOutput, RightChangesNothingAndTextIsVerbatim) {
    ostringstream2 os;
    // The percent signs would be taken as conversions if text were ever handed on as a printf
    // format.
    os << mystl::right << mystl::setw(6) << 42u << "%d%s" << string2("%n") << mystl::endl;
    EXPECT_EQ("    42%d%s%n\n", text(os.str()));
}

TEST(NumberOutput, SixtyFourBitPositions) {
    ostringstream2 os;
    // The value needs more than 32 bits; cut to 32 it would print as 705032704.
    os << uint64_t(5000000000ull);
    EXPECT_EQ("5000000000", text(os.str()));
}

// Thirty pieces of ten characters offer 300; the stream drops what lies beyond 254 without
// failing, so 25 pieces and four characters of the next one fit.
TEST(StringStream, KeepsAtMost254Characters) {
    ostringstream2 os;
    for (int i = 0; i < 30; ++i)
        os << "0123456789";
    EXPECT_EQ(std::string(254, 'x').size(), text(os.str()).size());
    EXPECT_EQ("0123456789", text(os.str()).substr(0, 10));
}

// ---------------------------------------------------------------- string2

TEST(String2, Constructors) {
    EXPECT_EQ("", text(string2()));
    EXPECT_EQ(0u, string2().length());
    EXPECT_EQ("ABCD", text(string2("ABCDEFGH", 4)));
    // A count larger than the text stops at the terminator and does not read past it.
    EXPECT_EQ("AB", text(string2("AB", 4)));
    // A bare 0 could also convert to a null pointer and so match the pointer-range constructor
    // used below; the cast rules that out.
    EXPECT_EQ("", text(string2("AB", size_t(0))));
    EXPECT_EQ("   ", text(string2(3, ' ')));
    EXPECT_EQ("", text(string2(size_t(0), 'x')));
    const char* p = "ABCDEF";
    // The range is half open: the D at p + 3 is left out.
    EXPECT_EQ("ABC", text(string2(p, p + 3)));
}

// The limit is checked for each way of giving a length: terminator, count, fill and pointer range.
// Each offers at least 300 characters.
TEST(String2, CutsLongTextsAt254) {
    std::string longText(400, 'q');
    EXPECT_EQ(254u, string2(longText.c_str()).length());
    EXPECT_EQ(254u, string2(longText.c_str(), 300).length());
    EXPECT_EQ(254u, string2(300, 'z').length());
    EXPECT_EQ(254u, string2(longText.c_str(), longText.c_str() + 300).length());
}

// ---------------------------------------------------------------- Util2

TEST(Util2, StrcmpReturnsTheByteDifference) {
    EXPECT_EQ(-1, mystl::strcmp("abc", "abd"));
    EXPECT_EQ(1, mystl::strcmp("abd", "abc"));
    EXPECT_EQ(97, mystl::strcmp("a", ""));
    EXPECT_EQ(0, mystl::strcmp("same", "same"));
    // Bytes compare as unsigned: 200 - 100 = 100. With signed characters the first would be -56
    // and the result negative.
    EXPECT_EQ(100, mystl::strcmp("\xc8", "\x64"));
}

TEST(Util2, StrncmpReturnsOnlyTheSign) {
    EXPECT_EQ(0, mystl::strncmp("abcx", "abcy", 3));
    EXPECT_EQ(-1, mystl::strncmp("abcx", "abcy", 4));
    EXPECT_EQ(1, mystl::strncmp("b", "a", 5));
    EXPECT_EQ(0, mystl::strncmp("b", "a", 0));
    // The bytes differ by 100, as in the strcmp test above, yet only 1 comes back; the comparison
    // is unsigned here too.
    EXPECT_EQ(1, mystl::strncmp("\xc8", "\x64", 1));
    EXPECT_EQ(0, mystl::strncmp("ab", "ab", 10));
}

TEST(Util2, Strncpy) {
    char buf[6];
    std::memset(buf, 'z', sizeof(buf));
    // The two characters are followed by zeros up to the count of 5; the sixth byte keeps its z,
    // which shows that nothing is written beyond the count.
    Util2().strncpy(buf, "ab", 5);
    EXPECT_EQ(0, std::memcmp(buf, "ab\0\0\0z", 6));
    std::memset(buf, 'z', sizeof(buf));
    // When the count ends before the text does, no terminator is written. The buffer is then not a
    // C string, which is why the check uses memcmp.
    Util2().strncpy(buf, "abcdef", 3);
    EXPECT_EQ(0, std::memcmp(buf, "abczzz", 6));
}

TEST(Util2, Toupper) {
    EXPECT_EQ('A', mystl::toupper('a'));
    EXPECT_EQ('Z', mystl::toupper('z'));
    // 96 and 123 are the neighbours of the range a to z (97 to 122), so an off-by-one at either
    // end would show.
    for (int c : {96, 123, int('A'), int('1'), 200})
        EXPECT_EQ(c, mystl::toupper(c));
}

// Passes the text on the first call and null afterwards, until null comes back. Running to that
// null matters: the scan position outlives a call, and an unfinished scan would affect the next
// text passed in.
std::vector<std::string> tokens(char* textToSplit, const char* delimiters) {
    std::vector<std::string> out;
    for (char* t = mystl::strtok(textToSplit, delimiters); t; t = mystl::strtok(nullptr, delimiters))
        out.push_back(t);
    return out;
}

TEST(Tokenizer, SkipsEmptyTokens) {
    char path[] = "/usr//local/";
    EXPECT_EQ((std::vector<std::string>{"usr", "local"}), tokens(path, "/"));
    char empty[] = "";
    EXPECT_TRUE(tokens(empty, "/").empty());
    char slashes[] = "///";
    EXPECT_TRUE(tokens(slashes, "/").empty());
}

TEST(Tokenizer, ContinuesAScanInProgress) {
    char first[] = "a/b/c";
    char second[] = "x/y";
    EXPECT_STREQ("a", mystl::strtok(first, "/"));
    // A new text does not restart the scan while the first one still has tokens, so this yields b
    // and "x/y" is ignored. The standard strtok would return x here.
    EXPECT_STREQ("b", mystl::strtok(second, "/"));
    EXPECT_STREQ("c", mystl::strtok(nullptr, "/"));
    EXPECT_EQ(nullptr, mystl::strtok(nullptr, "/"));
    // Once the scan has ended, asking again keeps giving null.
    EXPECT_EQ(nullptr, mystl::strtok(nullptr, "/"));
}

TEST(Tokenizer, EmptyDelimitersGiveTheWholeText) {
    char whole[] = "a/b";
    testing::internal::CaptureStdout();
    char* token = mystl::strtok(whole, "");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_STREQ("a/b", token);
    // The message is 21 characters long with its line end; whatever might follow it is not pinned
    // down.
    EXPECT_EQ("delimiters are empty\n", printed.substr(0, 21));
    // The second call is captured as well, to keep anything it prints out of the test log. Each
    // capture must be ended before another can start.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, mystl::strtok(nullptr, ""));
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------- containers

TEST(Vector, GrowsByDoublingFromOne) {
    mystl::vector<int> v;
    std::vector<size_t> capacities;
    for (int i = 0; i < 9; ++i) {
        v.push_back(i);
        capacities.push_back(v.capacity());
    }
    // Capacity is noted after each push: it grows on pushes 1, 2, 3, 5 and 9, exactly when the
    // previous capacity is full.
    EXPECT_EQ((std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}), capacities);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(i, v[size_t(i)]);
}

TEST(Vector, CopyHasExactlyTheElementCount) {
    mystl::vector<string2> v;
    for (int i = 0; i < 5; ++i)
        v.push_back(string2(size_t(i), 'a'));
    // Five pushes leave room for 8; the copy allocates for the 5 elements only and does not
    // inherit the spare room.
    EXPECT_EQ(8u, v.capacity());
    mystl::vector<string2> copy(v);
    EXPECT_EQ(5u, copy.capacity());
    EXPECT_EQ("aaaa", text(copy[4]));
}

TEST(Vector, AssignmentReusesOrReplacesStorage) {
    mystl::vector<int> big, small;
    for (int i = 0; i < 6; ++i)
        big.push_back(i);
    small.push_back(42);
    // The target has room for one element and needs six, so its storage has to be replaced.
    small = big;
    EXPECT_EQ(6u, small.size());
    EXPECT_EQ(5, small[5]);
    mystl::vector<int> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(10 + i);
    // Three elements fit into the existing room for 8, so the capacity stays at 8 while the size
    // drops.
    big = three;
    EXPECT_EQ(3u, big.size());
    EXPECT_EQ(8u, big.capacity());
    EXPECT_EQ(12, big[2]);
    mystl::vector<int>& same = big;
    // Assigning through a second name for the same vector must leave its elements in place.
    big = same;
    EXPECT_EQ(3u, big.size());
}

TEST(Vector, ReserveMakesRoomWithoutMovingLaterPushes) {
    mystl::vector<string2> v;
    v.push_back(string2("kept"));
    v.reserve(10);
    EXPECT_EQ(10u, v.capacity());
    EXPECT_EQ("kept", text(v[0]));
    // The address of the first element stands for the whole block: if one of the nine pushes up to
    // the reserved ten reallocated, it would change.
    const string2* storage = &v[0];
    for (int i = 1; i < 10; ++i)
        v.push_back(string2("x"));
    EXPECT_EQ(storage, &v[0]);
    // Asking for less than the current capacity does not shrink it.
    v.reserve(4);
    EXPECT_EQ(10u, v.capacity());
}

TEST(Vector, AssignReplacesTheElementsEvenWithOneOfThem) {
    mystl::vector<string2> v;
    v.push_back(string2("old"));
    v.push_back(string2("kept"));
    // The argument refers into the vector being overwritten, and three elements exceed its room
    // for two. The value must therefore survive both the overwriting and the replacement of the
    // storage.
    v.assign(3, v[1]);
    ASSERT_EQ(3u, v.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ("kept", text(v[i]));
    v.assign(0, string2("none"));
    EXPECT_TRUE(v.empty());
}

// Only the key takes part in the comparison; the tag makes elements with equal keys
// distinguishable in the result.
struct Keyed {
    int key;
    char tag;
};
bool keyLess(const Keyed& a, const Keyed& b) { return a.key < b.key; }

std::string sortedTags(std::vector<Keyed> items) {
    mystl::vector<Keyed> v;
    for (const Keyed& k : items)
        v.push_back(k);
    // sort_heap expects a heap built with the same comparison, so this call must come first.
    mystl::make_heap(v.begin(), v.end(), keyLess);
    mystl::sort_heap(v.begin(), v.end(), keyLess);
    std::string tags;
    for (const Keyed& k : v)
        tags += k.tag;
    return tags;
}

TEST(HeapSort, SortsAscending) {
    EXPECT_EQ("abc", sortedTags({{3, 'c'}, {1, 'a'}, {2, 'b'}}));
    EXPECT_EQ("", sortedTags({}));
    EXPECT_EQ("a", sortedTags({{1, 'a'}}));
    EXPECT_EQ("abcdefg", sortedTags({{5, 'e'}, {7, 'g'}, {1, 'a'}, {4, 'd'}, {2, 'b'}, {6, 'f'}, {3, 'c'}}));
}

// Four equal keys come out as b, d, a, c: worked through the sift-down,
// hole-fill and push-up steps by hand.
TEST(HeapSort, OrderOfEqualKeysFollowsTheHeapSteps) {
    // The sort is not stable, and this result pins its exact order. Another heap sort could be
    // correct and still fail here, so a change to the heap steps shows up as a changed order of
    // equal keys.
    EXPECT_EQ("bdac", sortedTags({{1, 'a'}, {1, 'b'}, {1, 'c'}, {1, 'd'}}));
    EXPECT_EQ("abc", sortedTags({{1, 'a'}, {1, 'b'}, {1, 'c'}}));
}

TEST(Reverse, ReversesInPlace) {
    mystl::vector<char> v;
    for (char c : std::string("abcd"))
        v.push_back(c);
    mystl::reverse(v.begin(), v.end());
    EXPECT_EQ('d', v[0]);
    EXPECT_EQ('a', v[3]);
    mystl::vector<char> one;
    one.push_back('x');
    mystl::reverse(one.begin(), one.end());
    EXPECT_EQ('x', one[0]);
    mystl::vector<char> none;
    mystl::reverse(none.begin(), none.end());
    EXPECT_TRUE(none.empty());
}

TEST(Bitset, TestsSingleBits) {
    // 130 is 128 + 2, so bits 7 and 1 are set.
    bitset<8> b(130);
    EXPECT_TRUE(b.test(1));
    EXPECT_TRUE(b.test(7));
    EXPECT_FALSE(b.test(0));
}

// ---------------------------------------------------------------- input

class InputStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The writer may outlive what a test reads; it must not be killed for it.
        signal(SIGPIPE, SIG_IGN);
        // Byte i is (7i + 3) mod 256, so neighbouring bytes differ, but the pattern repeats every
        // 256 bytes: a position wrong by a multiple of 256 is caught only by the tellg checks. A
        // million bytes also exceed the usual capacity of a pipe, so the writer blocks until the
        // test reads or closes its end.
        for (int i = 0; i < 1000000; ++i)
            data.push_back(char(i * 7 + 3));
    }
    // A stream over a regular file holding `data`.
    FILE* fileWithData() {
        FILE* fp = tmpfile();
        fwrite(data.data(), 1, data.size(), fp);
        // Going back to the start also provides the repositioning that C requires between writing
        // and reading one stream.
        rewind(fp);
        return fp;
    }
    // A stream over a pipe that a writer thread fills with `data`.
    FILE* pipeWithData() {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        // The descriptor is captured by value because fds is gone once this function returns. The
        // thread also uses members of the fixture, so it has to be joined before the fixture is
        // destroyed.
        writer = std::thread([this, fd = fds[1]] {
            size_t done = 0;
            while (done < data.size()) {
                ssize_t n = ::write(fd, data.data() + done, data.size() - done);
                // With SIGPIPE ignored, a closed read end makes write fail, which ends the loop
                // and lets the thread finish.
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            written = done;
            ::close(fd);
        });
        return fdopen(fds[0], "rb");
    }
    void TearDown() override {
        // Some tests start no writer or have joined it already. The others must close their read
        // end first, or a blocked writer would keep this join waiting forever.
        if (writer.joinable())
            writer.join();
    }
    std::string data;
    std::thread writer;
    std::atomic<size_t> written{0};  // what the writer got into the pipe
};

TEST_F(InputStream, ReadPeekIgnoreTellOnAFile) {
    FILE* fp = fileWithData();
    istream2 s(fp);
    EXPECT_TRUE(s.seekable());
    char buf[8];
    s.ignore(0, 10);
    EXPECT_EQ(0u, s.tellg());
    // The second argument does not stop the move: data[1] is 1 * 7 + 3 = 10, and the position
    // still reaches 5.
    s.ignore(5, 10);
    EXPECT_EQ(5u, s.tellg());
    // peek gives the byte as 0 to 255, leaving -1 free to mean the end; without the cast a char
    // above 127 could compare as negative.
    EXPECT_EQ((unsigned char)data[5], s.peek());
    s.read(buf, 1);
    EXPECT_EQ(data[5], buf[0]);
    s.ignore(-1, 10);
    s.read(buf, 1);
    EXPECT_EQ(data[5], buf[0]);
    s.ignore(8000, 10);
    // The position was 6 after the second read, so 6 + 8000 - 7990 = 16.
    s.ignore(-7990, 10);
    EXPECT_EQ(16u, s.tellg());
    s.read(buf, 2);
    EXPECT_EQ(data[16], buf[0]);
    fclose(fp);
}

TEST_F(InputStream, ShortReadAtTheEnd) {
    FILE* fp = fileWithData();
    istream2 s(fp);
    s.ignore(int64_t(data.size()) - 100, 10);
    // The filler shows which bytes the read touched: 100 are left in the file, so the last 1948 of
    // 2048 must still be k.
    std::string buf(2048, 'k');
    s.read(&buf[0], buf.size());
    EXPECT_EQ(100u, s.gcount());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(std::string(1948, 'k'), buf.substr(100));
    EXPECT_EQ(-1, s.peek());
    s.read(&buf[0], 8);
    EXPECT_EQ(0u, s.gcount());
    fclose(fp);
}

TEST_F(InputStream, Getline) {
    FILE* fp = tmpfile();
    fputs("abc\n\ndef", fp);
    rewind(fp);
    istream2 s(fp);
    char line[16];
    s.getline(line, sizeof(line));
    EXPECT_STREQ("abc", line);
    // This is the second line end, that of the empty line; getline has already consumed the one
    // after abc.
    EXPECT_EQ('\n', s.peek());
    s.getline(line, sizeof(line));
    EXPECT_STREQ("", line);
    s.getline(line, sizeof(line));
    EXPECT_STREQ("def", line);
    EXPECT_TRUE(s.eof());
    fclose(fp);
}

TEST_F(InputStream, PipeCountsWhatItConsumesAndSkipsForward) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    EXPECT_FALSE(s.seekable());
    char buf[4];
    s.ignore(250000, 10);
    EXPECT_EQ(250000u, s.tellg());
    s.read(buf, 4);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 250000, 4));
    EXPECT_EQ(250004u, s.tellg());
    fclose(fp);
}

TEST_F(InputStream, PipeRefusesABackwardMoveItCannotServe) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    char buf[4];
    s.read(buf, 4);
    // The stream now stands at 4 + 999990 = 999994. With nothing retained, going back half a
    // million bytes after the next read has to fail.
    s.ignore(int64_t(data.size()) - 10, 10);
    s.read(buf, 4);
    try {
        s.ignore(-500000, 10);
        FAIL() << "a backward move on a pipe was accepted";
    } catch (const Failure& f) {
        EXPECT_NE(nullptr, std::strstr(f.what(), "seekable input"));
    }
    fclose(fp);
}

// How much of the pipe the look-ahead buffer still holds depends on how the
// writer's bytes happened to arrive; a move back into it is refused as
// every move back that nothing kept can serve, so no result hangs on timing.
TEST_F(InputStream, PipeRefusesABackwardMoveIntoItsLookAheadBuffer) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    char buf[4];
    s.ignore(1000, 10);
    s.read(buf, 4);
    EXPECT_TRUE(s.reachable(1004));
    EXPECT_FALSE(s.reachable(10));
    try {
        // The position is 1004, so the target is 1004 - 990 = 14, the byte the message must name.
        s.ignore(-990, 10);
        FAIL() << "a backward move into the look-ahead buffer was accepted";
    } catch (const Failure& f) {
        EXPECT_NE(nullptr, std::strstr(f.what(), "refers back to byte 14"));
    }
    fclose(fp);
}

TEST_F(InputStream, PipeServesBackwardMovesFromWhatItKept) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    // Retention has to be on before the first byte is taken, or the start of the pipe could not be
    // served again.
    s.retain(true);
    char buf[4];
    s.ignore(250000, 10);
    s.read(buf, 4);
    // 250004 - 249800 = 204; the four bytes read there leave the position at 208, from which the
    // later forward move is computed.
    s.ignore(-249800, 10);
    EXPECT_EQ(204u, s.tellg());
    s.read(buf, 4);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 204, 4));
    s.retain(false);
    s.ignore(600000 - 208, 10);
    s.read(buf, 4);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 600000, 4));
    // The target, 600004 - 200000 = 400004, was passed with retention off, so it cannot be served.
    EXPECT_THROW(s.ignore(-200000, 10), Failure);
    fclose(fp);
}

// Reading up to the limit keeps every byte; the first byte beyond it that is
// needed ends the run, however the reading got there.
TEST_F(InputStream, PipeKeepsUpToItsLimitAndNoFurther) {
    const std::string refusal =
        "The image's metadata lies more than 100000 bytes into it, more than a pipe may keep: raise the bound "
        "with --pipe-keep=SIZE, or read the image with -f, which needs no keep";
    for (bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "moving forward" : "reading");
        FILE* fp = pipeWithData();
        istream2 s(fp);
        s.keepLimit(100000);
        s.retain(true);
        std::string buf(99990, 0);
        if (skipping)
            s.ignore(99990, 10);
        else
            s.read(&buf[0], buf.size());
        // 99990 + 10 reaches the limit exactly, and all 100000 bytes must still be available for
        // the move back to 0.
        s.read(&buf[0], 10);
        EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 99990, 10));
        s.ignore(-100000, 10);
        s.read(&buf[0], 4);
        EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 4));
        // From 4 the move ends at 100000, which is allowed because no byte beyond the limit has
        // been needed yet. The peek then asks for byte 100000, the first one outside.
        s.ignore(99996, 10);
        try {
            s.peek();
            FAIL() << "a byte beyond the limit was kept";
        } catch (const Failure& f) {
            EXPECT_EQ(refusal, f.what());
        }
        fclose(fp);
        // The next round assigns a new thread to writer, and assigning over a joinable std::thread
        // terminates the program. The stream is closed first so that a blocked writer can finish.
        writer.join();
    }
}

TEST_F(InputStream, PipeWithoutRetentionReadsPastTheLimit) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    // The limit bounds only what is kept: with retention off, moving 500000 bytes ahead is fine.
    s.keepLimit(1000);
    s.ignore(500000, 10);
    EXPECT_EQ((unsigned char)data[500000], s.peek());
    fclose(fp);
}

// Draining reads everything the writer sends, so it never finds the pipe
// closed under it.
TEST_F(InputStream, DrainReadsAPipeToItsEnd) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    s.retain(true);
    char buf[4];
    s.read(buf, 4);
    s.drain();
    // Joining before the stream is closed works only because drain has emptied the pipe; it also
    // makes the writer's count final before it is read.
    writer.join();
    EXPECT_EQ(data.size(), written.load());
    EXPECT_EQ(data.size(), s.tellg());
    EXPECT_EQ(-1, s.peek());
    fclose(fp);
}

// A tap that keeps what it is handed.
class CollectingTap : public StreamTap {
public:
    // The length is needed because the data contains zero bytes, the first at index 219 (219 * 7 +
    // 3 = 1536, a multiple of 256).
    void take(const char* s, size_t n) override { got.append(s, n); }
    std::string got;
};

// Whatever way the bytes leave the pipe (read, served again from what was
// kept, passed over, copied to a file where they would go inside the
// kernel, drained), the tap is handed each of them once, in order,
// starting with those taken before it came.
TEST_F(InputStream, PipeTapIsHandedEveryByteOnceInOrder) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    s.retain(true);
    char buf[100];
    s.ignore(70000, 10);
    s.read(buf, 100);
    // From 70100 this goes back to 10100, so the next 100 bytes are served a second time before
    // the tap exists.
    s.ignore(-60000, 10);
    s.read(buf, 100);
    s.retain(false);
    CollectingTap tap;
    s.tap(&tap);
    // Attaching hands over what was taken so far. It may be more than the 70100 bytes consumed,
    // since the stream can read ahead, so only a lower bound and the content are checked.
    ASSERT_GE(tap.got.size(), 70100u);
    EXPECT_TRUE(data.compare(0, tap.got.size(), tap.got) == 0);
    // Bytes kept earlier can still be served after retention is switched off, and serving them
    // again must not hand them to the tap twice.
    s.moveTo(69000);
    s.read(buf, 100);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 69000, 100));
    s.moveTo(300000);
    char path[] = "/tmp/quorvel-tap-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ofstream2 out;
    out.open(path, ofstream2::out);
    // The copy covers bytes 300000 to 899999 and leaves the last 100000 for drain.
    EXPECT_EQ(600000u, s.copyTo(out, 600000));
    // The output has to be closed before it is read back, so that everything written is in the
    // file.
    EXPECT_TRUE(out.close());
    FILE* copy = fopen(path, "rb");
    std::string copied(600000, 0);
    EXPECT_EQ(copied.size(), fread(&copied[0], 1, copied.size(), copy));
    fclose(copy);
    ::unlink(path);
    EXPECT_TRUE(data.compare(300000, 600000, copied) == 0);
    s.drain();
    // The tap is declared after the stream and is destroyed before it, so it is detached here.
    s.tap(nullptr);
    // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of binary data; the
    // sizes are reported instead.
    EXPECT_TRUE(data == tap.got) << "the tap got " << tap.got.size() << " bytes of " << data.size();
    fclose(fp);
}

TEST_F(InputStream, PipeTapNeedsTheBytesTakenBeforeToBeKept) {
    FILE* fp = pipeWithData();
    istream2 s(fp);
    char buf[4];
    s.ignore(100000, 10);
    s.read(buf, 4);
    CollectingTap tap;
    // The first 100004 bytes were consumed without retention, so the tap could not be given a
    // complete sequence and is refused.
    EXPECT_THROW(s.tap(&tap), Failure);
    fclose(fp);
}

TEST_F(InputStream, DrainLeavesASeekableInputWhereItIs) {
    FILE* fp = fileWithData();
    istream2 s(fp);
    s.ignore(1234, 10);
    s.drain();
    EXPECT_EQ(1234u, s.tellg());
    EXPECT_EQ((unsigned char)data[1234], s.peek());
    fclose(fp);
}

}  // namespace

// The first place where a leading run ends, for runs of every length
// (an empty range and a run over every place included).
TEST(PartitionPoint, FindsTheEndOfTheLeadingRun) {
    for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(64)})
        for (size_t run = 0; run <= count; ++run) {
            size_t asked = 0;
            size_t found = mystl::partitionPoint(count, [&](size_t i) {
                ++asked;
                // The answers are true up to run and false from there on; halving the range relies
                // on this single change.
                return i < run;
            });
            EXPECT_EQ(run, found) << count << " places, run " << run;
            // This bound rules out a linear scan: 64 places have 65 possible answers, which
            // halving settles in 7 questions.
            EXPECT_LE(asked, size_t(8)) << count << " places, run " << run;
        }
}

// Distinct items come out in order whether they came in order, reversed,
// shuffled or out of order at one end only; items in order are only
// compared, once per neighbour.
TEST(SortDistinct, SortsWhateverTheOrderAndPassesOverSortedItemsOnce) {
    const size_t n = 200;
    mystl::vector<int> inOrder;
    for (size_t k = 0; k < n; ++k)
        inOrder.push_back(int(k) * 3);
    mystl::vector<mystl::vector<int>> inputs;
    inputs.push_back(inOrder);
    mystl::vector<int> reversed, shuffled, lastFirst;
    for (size_t k = 0; k < n; ++k) {
        reversed.push_back(inOrder[n - 1 - k]);
        // Stepping by 77 modulo 200 visits each index once: 0, 77, 154, 31 and so on.
        shuffled.push_back(inOrder[(k * 77) % n]);  // 77 and 200 share no factor
        // The largest item comes first and the rest follow in order, so only the first pair is out
        // of order.
        lastFirst.push_back(inOrder[(k + n - 1) % n]);
    }
    inputs.push_back(reversed);
    inputs.push_back(shuffled);
    inputs.push_back(lastFirst);
    for (size_t c = 0; c < inputs.size(); ++c) {
        mystl::vector<int> items = inputs[c];
        size_t compared = 0;
        mystl::sort_distinct(items.begin(), items.end(), [&](int a, int b) {
            ++compared;
            return a < b;
        });
        for (size_t k = 0; k < n; ++k)
            ASSERT_EQ(inOrder[k], items[k]) << "input " << c << ", place " << k;
        if (c == 0) {
            // 200 items have 199 neighbouring pairs; any further comparison would mean that sorted
            // input went through the actual sort.
            EXPECT_EQ(n - 1, compared);
        }
    }
    mystl::vector<int> none;
    mystl::sort_distinct(none.begin(), none.end(), [](int a, int b) { return a < b; });
    EXPECT_TRUE(none.empty());
}
