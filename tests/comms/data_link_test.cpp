// The sign command protocol's data link between a recording line below and
// a recording application above: frames byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comms/plr_data_link_layer.h"
#include "support/recording_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Line = support::RecordingLine;

// Keeps each data field it gets and answers with `reply` (when not empty).
class App : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return -1; }
    int ProcessData(uint8_t* data, uint32_t length) override {
        got.emplace_back(data, data + length);
        if (!reply.empty()) m_pLower->SendData(reply.data(), uint32_t(reply.size()));
        return int(length);
    }
    // Each entry ends with the data checksum byte, because the link passes that up with the data;
    // a field of 255 bytes is kept as 256.
    std::vector<Bytes> got;
    Bytes reply;
};

// A frame as a host builds it; the data checksum only when asked for.
Bytes Frame(uint8_t address, uint8_t type, uint8_t tag, const Bytes& data, bool dataChecksum, int length = -1) {
    Bytes f{0x55, 0xAA, address, uint8_t(length < 0 ? data.size() : length), uint8_t(type | tag << 4)};
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    // The checksum makes all six header bytes sum to 0 modulo 256: 55 AA 01 00 13 sums to 0x13 in
    // eight bits, so the byte is 0xED.
    f.push_back(uint8_t(-sum));
    if (!dataChecksum) return f;
    sum = 0;
    for (uint8_t b : data) {
        f.push_back(b);
        sum = uint8_t(sum + b);
    }
    f.push_back(uint8_t(-sum));
    return f;
}
// Replies carry the unit's own address, 1, and have a data checksum only when there is data; a
// bare acknowledge is just the six header bytes.
Bytes Reply(uint8_t type, uint8_t tag, const Bytes& data, int length = -1) {
    return Frame(1, type, tag, data, !data.empty(), length);
}

// Each test gets a new fixture, so remembered tags and enabled groups never carry over from one
// test to the next.
class DataLink : public ::testing::Test {
protected:
    // The wiring must go both ways: the link passes data up to `app`, and `app` answers through
    // its lower layer. The link serves as unit 1.
    DataLink() {
        link.SetLayers(&app, &line);
        app.SetLayers(nullptr, &link);
        link.Configure(1, true, false);
    }
    void Send(const Bytes& b) { link.ProcessData(const_cast<uint8_t*>(b.data()), uint32_t(b.size())); }
    // With nothing sent yet this is an empty frame, so a comparison fails instead of reading the
    // back of an empty vector.
    Bytes Last() { return line.frames.empty() ? Bytes{} : line.frames.back(); }
    CPlrDataLinkLayer link;
    Line line;
    App app;
};

TEST_F(DataLink, StatusAndBlockSizeRequestsAreAnsweredByTheLink) {
    Send({0x55, 0xAA, 0x01, 0x00, 0x13, 0xED});
    EXPECT_EQ(Last(), (Bytes{0x55, 0xAA, 0x01, 0x02, 0x13, 0xEB, 0x02, 0xFF, 0xFF}));
    Send({0x55, 0x55, 0x55, 0xAA, 0x01, 0x00, 0x23, 0xDD});  // extra start bytes
    EXPECT_EQ(Last(), Reply(3, 2, {2, 0xFF}));
    Send(Frame(1, 7, 3, {}, false));
    EXPECT_EQ(Last(), Reply(3, 3, {2, 1, 255}));
    EXPECT_EQ(line.frames.size(), 3u);
    EXPECT_TRUE(app.got.empty());
}

TEST_F(DataLink, RepeatedTagGetsTheSameReplyWithoutPassingUpAgain) {
    app.reply = {0x80, 7, 0, 0, 0, 0, 0, 0};
    Bytes req = Frame(1, 0, 4, {0x80, 7, 'M'}, true);
    Send(req);
    Send(req);
    ASSERT_EQ(line.frames.size(), 2u);
    EXPECT_EQ(line.frames[0], Reply(1, 4, app.reply));
    EXPECT_EQ(line.frames[1], line.frames[0]);
    ASSERT_EQ(app.got.size(), 1u) << "the command runs once";
    EXPECT_EQ(app.got[0], (Bytes{0x80, 7, 'M', uint8_t(-(0x80 + 7 + 'M'))})) << "data and its checksum";
    Send(Frame(1, 0, 5, {0x80, 7, 'M'}, true));
    EXPECT_EQ(app.got.size(), 2u) << "a new tag runs it again";
    // A status request is answered whatever its tag.
    Send(Frame(1, 3, 5, {}, false));
    EXPECT_EQ(Last(), Reply(3, 5, {2, 0xFF}));
}

TEST_F(DataLink, EmptyDataFrameNeedsItsChecksumByte) {
    // A data frame of length 0 is still incomplete after its header. The link holds it across
    // calls until the next byte, the checksum 0x00, arrives.
    Send(Frame(1, 0, 1, {}, false));
    EXPECT_TRUE(app.got.empty());
    Send({0x00});
    ASSERT_EQ(app.got.size(), 1u);
    EXPECT_EQ(app.got[0], Bytes{0x00});
}

TEST_F(DataLink, BadChecksumsAndForeignFramesAndTheInnerHeader) {
    Bytes badHeader = Frame(1, 3, 1, {}, false);
    badHeader[5]++;
    Send(badHeader);
    EXPECT_TRUE(line.frames.empty()) << "a bad header checksum is not answered";
    Bytes badData = Frame(1, 0, 6, {1, 2, 3}, true);
    badData.back()++;
    Send(badData);
    EXPECT_EQ(Last(), Reply(2, 6, {})) << "a negative acknowledge with the request's tag";
    EXPECT_TRUE(app.got.empty());
    Send(Frame(1, 0, 6, {1, 2, 3}, true));
    EXPECT_EQ(app.got.size(), 1u) << "the same tag is new after a bad frame";

    // A frame for unit 2 whose data holds a whole frame for unit 1.
    Bytes inner = Frame(1, 0, 9, {'i'}, true);
    Bytes outer = Frame(2, 0, 8, inner, true);
    line.frames.clear();
    app.got.clear();
    // The link does not skip the data of a frame for another unit, so it finds the inner header
    // and delivers that frame.
    Send(outer);
    ASSERT_EQ(app.got.size(), 1u);
    EXPECT_EQ(app.got[0], (Bytes{'i', uint8_t(-'i')}));
}

TEST_F(DataLink, LargeFramesInAndOut) {
    Bytes data(255);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
    app.reply.assign(300, 0x5A);
    Send(Frame(1, 5, 2, data, true, 1));  // one block of 255
    ASSERT_EQ(app.got.size(), 1u);
    EXPECT_EQ(app.got[0].size(), 256u);
    Bytes r = Last();
    ASSERT_EQ(r.size(), 6u + 300 + 1);
    // The length byte is rounded up, 300 / 255 giving 2, but only the 300 real bytes and one
    // checksum follow; the last block is not padded.
    EXPECT_EQ(r[3], 2) << "300 bytes count as two blocks";
    EXPECT_EQ(r[4], 0x26);
    // After a normal frame replies are normal again, cut to 255.
    Send(Frame(1, 0, 3, {1}, true));
    EXPECT_EQ(Last().size(), 6u + 255 + 1);
    EXPECT_EQ(Last()[4], 0x31);
}

TEST_F(DataLink, GroupsRunSilentlyAndReportWhetherTheirLastFrameArrived) {
    // The application has an answer ready, so the silence checked below comes from the link
    // holding it back.
    app.reply = {0x80, 0, 0};
    Send(Frame(1, 8, 1, {242}, true));
    EXPECT_EQ(Last(), Reply(1, 1, {}));
    Send(Frame(1, 11, 2, {}, false));
    EXPECT_EQ(Last(), Reply(11, 2, {0x02, 0x00})) << "group 242 is bit 1";
    size_t sent = line.frames.size();
    Send(Frame(242, 0, 3, {'g'}, true));
    Send(Frame(243, 0, 3, {'x'}, true));  // not enabled
    // Tag 3 was just used by the group frame, yet this broadcast is not taken for a repeat.
    Send(Frame(0, 0, 3, {'b'}, true));
    EXPECT_EQ(app.got.size(), 2u);
    EXPECT_EQ(line.frames.size(), sent) << "nothing answers a group or broadcast frame";
    // Type 10 asks about the last group or broadcast frame: type 1 answers that it arrived whole,
    // type 2 that it did not.
    Send(Frame(1, 10, 4, {}, false));
    EXPECT_EQ(Last(), Reply(1, 4, {}));
    Bytes bad = Frame(242, 0, 5, {'g'}, true);
    bad.back()++;
    Send(bad);
    Send(Frame(1, 10, 6, {}, false));
    EXPECT_EQ(Last(), Reply(2, 6, {}));
    Send(Frame(242, 0, 5, {'g'}, true));  // the same tag, now whole
    EXPECT_EQ(app.got.size(), 3u);
    Send(Frame(1, 9, 7, {242}, true));
    EXPECT_EQ(link.GetEnabledBroadcastAddresses(), 0);
}

TEST_F(DataLink, BroadcastTagMovesOnlyWithAWholeFrame) {
    Bytes bad = Frame(0, 0, 0xF, {'b'}, true);  // 0xF: the tag a fresh link last saw is 0xF0
    bad.back()++;
    Send(bad);
    Send(Frame(0, 0, 0xF, {'b'}, true));
    EXPECT_EQ(app.got.size(), 1u);
    Send(Frame(0, 0, 0xF, {'b'}, true));
    EXPECT_EQ(app.got.size(), 1u) << "a repeat";
}

TEST_F(DataLink, BaudRateRequestsWithoutASerialPortAndUnsupportedTypes) {
    struct Case {
        // The baud rate, low byte first: 0x80, 0x25 is 0x2580, or 9600.
        Bytes data;
        uint8_t answer;
    } cases[] = {
        {{0x80, 0x25, 0, 0}, 2},  // 9600: never
        {{0x00, 0x4B, 0, 0}, 2},  // 19200, but this link has no UART
        {{0x00, 0x4B}, 2},        // short
    };
    // A new tag for each request keeps it from counting as a repeat, and since replies echo the
    // tag, a stale one cannot match.
    uint8_t tag = 1;
    for (const Case& c : cases) {
        Send(Frame(1, 12, tag, c.data, true));
        EXPECT_EQ(Last(), Reply(c.answer, tag, {}));
        tag++;
    }
    for (uint8_t type : {1, 2, 4, 6, 13, 14, 15}) {
        Send(Frame(1, type, tag, {}, false));
        EXPECT_EQ(Last(), Reply(4, tag, {})) << int(type);
        tag = uint8_t((tag + 1) & 0xF);
    }
}

TEST_F(DataLink, ClosedLinkCommandsServeOnlyDataAndStatus) {
    link.Configure(1, false, true);
    EXPECT_EQ(app.Enabled(), 0) << "the login is closed too";
    // The refusal is a negative acknowledge, and group 241 stays disabled.
    Send(Frame(1, 8, 1, {241}, true));
    EXPECT_EQ(Last(), Reply(2, 1, {}));
    EXPECT_EQ(link.GetEnabledBroadcastAddresses(), 0);
    Send(Frame(1, 3, 2, {}, false));
    EXPECT_EQ(Last(), Reply(3, 2, {2, 0xFF}));
    Send(Frame(1, 0, 3, {'d'}, true));
    EXPECT_EQ(app.got.size(), 1u);
}

}  // namespace
