#include "upload/Uploader.h"

#include "files/PhotoFile.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"
#include "support/UploadWorkers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace cd {
namespace {

using test::TempDir;

using test::hashOf;
using test::Started;
using test::Workers;

// Turns each event into one line of text, so that a test can compare wording, counts and order in
// a single vector. The last argument of uploaded is left out of the line.
struct Told final : UploadObserver {
    std::vector<std::string> lines;
    void uploaded(const Destination& d, const TransferResult& r, std::uint64_t) override {
        lines.push_back("uploaded " + std::to_string(d.number) + " " + std::to_string(r.bytes));
    }
    void uploadFailed(const Destination& d, const std::string& e, int n) override {
        lines.push_back("failed " + std::to_string(d.number) + " " + e + " " + std::to_string(n));
    }
    void nonAtomic(const Destination& d) override {
        lines.push_back("non-atomic " + std::to_string(d.number));
    }
    void recordUnwritable(const std::string& why) override { lines.push_back("record " + why); }
};

Destination destination(int number, const std::string& folder) {
    AdvancedSettings::DestinationKeys k;
    k.number = number;
    k.url = "file://" + folder + "/";
    return parseDestination(k);
}

struct Fixture : testing::Test {
    TempDir dir;
    VirtualEventLoop loop;
    Workers workers;
    Told told;
    std::string finalPath = dir.file("webcam.jpg");
    // Must stay the last member: make() uses the loop, the folder, the observer and the workers,
    // which are initialised in the order declared. It is also destroyed first, while they still
    // exist.
    std::unique_ptr<Uploader> uploader = make();

    std::unique_ptr<Uploader> make() {
        // The record's path is the same at every call, so a second uploader made in one test finds
        // what the first one stored.
        auto u = std::make_unique<Uploader>(loop, dir.file("CorDravel.uploads"), told,
                                            workers.factory(), test::testSeed(26));
        u->configure({destination(1, dir.file("pub1")), destination(2, dir.file("pub2"))}, {});
        return u;
    }
    // The cycle's final writer replaces the file by a rename: a new file each time.
    void publish(const std::string& bytes) {
        test::writeFile(finalPath + ".new", bytes);
        // A failed assertion here leaves publish() before the offer, but does not end the calling
        // test.
        ASSERT_EQ(::rename((finalPath + ".new").c_str(), finalPath.c_str()), 0);
        uploader->offer(finalPath);
    }
};

using UploaderTest = Fixture;

TEST_F(UploaderTest, OneInFlightPerDestinationAndTheNewestWaitingReplacesTheOlder) {
    publish("A");
    ASSERT_EQ(workers.started.size(), 2u); // one per destination, at once
    publish("B");
    publish("C");
    EXPECT_EQ(workers.started.size(), 2u); // each still busy with A
    // The worker started first ends first. Destination 1's end starts its C at once, behind
    // destination 2's A, so the next end still returns an A and the list then holds C and C.
    EXPECT_EQ(workers.end().bytes, "A");
    EXPECT_EQ(workers.end().bytes, "A");
    // B was replaced while it waited: C follows A, and nothing after it.
    ASSERT_EQ(workers.started.size(), 2u);
    EXPECT_EQ(workers.started[0].bytes, "C");
    EXPECT_EQ(workers.started[1].bytes, "C");
    workers.end();
    workers.end();
    EXPECT_TRUE(workers.started.empty());
    EXPECT_TRUE(uploader->idle());
}

TEST_F(UploaderTest, AnImageStaysTheOneOfferedWhenTheFinalFileIsReplacedMeanwhile) {
    publish("first");
    // Replaced by hand and not through publish(), so the uploader is never offered the second
    // file.
    test::writeFile(finalPath + ".new", "second");
    ASSERT_EQ(::rename((finalPath + ".new").c_str(), finalPath.c_str()), 0);
    EXPECT_EQ(workers.end().bytes, "first");
}

TEST_F(UploaderTest, TheSameFileOfferedAgainIsNotSentAgain) {
    publish("A");
    workers.end();
    workers.end();
    uploader->offer(finalPath);
    uploader->offer(finalPath);
    EXPECT_TRUE(workers.started.empty());
}

// Independent of the code: 5 s doubled up to the cap of 10 minutes, each wait within a fifth
// below its nominal value.
TEST_F(UploaderTest, RetriesBackOffExponentiallyWithJitterUpToTenMinutes) {
    // One destination only, so every end and every wait measured below belongs to the same retry
    // sequence.
    uploader->configure({destination(1, dir.file("pub1"))}, {});
    publish("A");
    // Doubling 320 would give 640, which the cap holds at 600; the repeats show that it stays
    // there.
    const std::int64_t nominal[] = {5, 10, 20, 40, 80, 160, 320, 600, 600, 600};
    for (const std::int64_t seconds : nominal) {
        workers.end("connection refused");
        ASSERT_TRUE(workers.started.empty());
        const std::int64_t failedAt = loop.nowMs();
        while (workers.started.empty())
            loop.advance(100);
        // Time moves in steps of 100 ms, so a wait may be seen up to 100 ms late. For 5 s the
        // accepted range is 4000 to 5100 ms.
        const std::int64_t waited = loop.nowMs() - failedAt;
        EXPECT_LE(waited, seconds * 1000 + 100) << seconds;
        EXPECT_GE(waited, seconds * 800) << seconds;
    }
}

TEST_F(UploaderTest, AfterAnOutageOnlyTheNewestGoesFirstAndAlone) {
    uploader->configure({destination(1, dir.file("pub1"))}, {});
    // Thirty photos 20 s apart make an outage of ten minutes. Whatever has started by the end of
    // each step is failed, so no photo gets through.
    for (int photo = 0; photo < 30; ++photo) {
        publish("photo " + std::to_string(photo));
        loop.advance(20'000);
        while (!workers.started.empty())
            workers.end("timed out");
    }
    publish("the newest");
    // The server is back: the one retry due sends the newest, and nothing follows it.
    while (workers.started.empty())
        loop.advance(1000);
    EXPECT_EQ(workers.end().bytes, "the newest");
    // Leaves time for a retry left over from the outage to show itself.
    loop.advance(kMaxBackoffMs * 2);
    EXPECT_TRUE(workers.started.empty());
    EXPECT_FALSE(uploader->anyFailing());
}

TEST_F(UploaderTest, AFailureIsToldWithItsCountAndASuccessResetsIt) {
    uploader->configure({destination(1, dir.file("pub1"))}, {});
    publish("A");
    for (int i = 0; i < 3; ++i) {
        workers.end("refused");
        // Long enough for the retry to start, so the next end() has a worker to finish. After the
        // third failure that is the one which succeeds.
        loop.advance(kMaxBackoffMs);
    }
    workers.end();
    publish("B");
    workers.end("refused");
    EXPECT_EQ(told.lines, (std::vector<std::string>{"failed 1 refused 1", "failed 1 refused 2",
                                                    "failed 1 refused 3", "uploaded 1 1",
                                                    "failed 1 refused 1"}));
}

TEST_F(UploaderTest, OneTryMakesNoRetryAndEndsIdleAndFailing) {
    uploader->setOneTry(true);
    int idles = 0;
    uploader->setIdleHook([&] { ++idles; });
    publish("A");
    workers.end("refused");
    EXPECT_EQ(idles, 0); // the other destination is still sending
    workers.end();
    EXPECT_EQ(idles, 1);
    // Idle means that nothing is in flight or due, not that all went well: destination 1 failed
    // and both checks hold together.
    EXPECT_TRUE(uploader->idle());
    EXPECT_TRUE(uploader->anyFailing());
    loop.advance(kMaxBackoffMs * 2);
    EXPECT_TRUE(workers.started.empty());
}

TEST_F(UploaderTest, ARestartKnowsWhatEachDestinationReceived) {
    publish("A");
    workers.end();    // destination 1 received A
    workers.end("x"); // destination 2 did not
    // The old uploader must go first. Assigning directly would build the new one, reading the
    // record, while the old one was still alive.
    uploader.reset();
    workers.started.clear();
    uploader = make(); // a restart: the record beside the journal is read back
    uploader->offer(finalPath);
    ASSERT_EQ(workers.started.size(), 2u);
    // Each worker is told what its destination has, and skips what it already has.
    EXPECT_EQ(workers.started[0].received, hashOf("A"));
    EXPECT_EQ(workers.started[1].received, std::nullopt);
    workers.end();
    workers.end();
    EXPECT_EQ(told.lines.back(), "uploaded 2 1");
    // The one line dates from before the restart. Destination 1's second worker had nothing to
    // send and so added no other.
    EXPECT_EQ(std::count(told.lines.begin(), told.lines.end(), "uploaded 1 1"), 1);
}

TEST_F(UploaderTest, ARecordOfAnotherUrlCountsForNothing) {
    publish("A");
    workers.end();
    workers.end();
    uploader.reset();
    workers.started.clear();
    uploader =
        std::make_unique<Uploader>(loop, dir.file("CorDravel.uploads"), told, workers.factory(), 1);
    // Same number, other folder: an entry counts only if its URL matches too, so the image is sent
    // as if to a new destination.
    uploader->configure({destination(1, dir.file("elsewhere"))}, {});
    uploader->offer(finalPath);
    ASSERT_EQ(workers.started.size(), 1u);
    EXPECT_EQ(workers.started[0].received, std::nullopt);
}

TEST_F(UploaderTest, StopAbortsWhatIsInFlightAndStartsNothingMore) {
    publish("A");
    uploader->stop();
    EXPECT_EQ(workers.aborts, 2);
    uploader->offer(finalPath);
    loop.advance(kMaxBackoffMs);
    EXPECT_EQ(workers.started.size(), 2u); // only the two aborted ones
}

TEST_F(UploaderTest, ADestinationAddedLaterGetsTheImageTheOthersHave) {
    publish("A");
    workers.end();
    workers.end();
    // No offer follows: configuring alone sends the image already held to destination 3, while 1
    // and 2, which have it, are left alone.
    uploader->configure({destination(1, dir.file("pub1")), destination(2, dir.file("pub2")),
                         destination(3, dir.file("pub3"))},
                        {});
    ASSERT_EQ(workers.started.size(), 1u);
    EXPECT_EQ(workers.started[0].destination, 3);
}

TEST(UploadRecordTest, KeepsOneLineADestinationAndSkipsBadLines) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.uploads");
    // One line that does not parse and one with destination number 0. Neither stops the record
    // from loading.
    test::writeFile(path, "garbage\n0 0000000000000001 file:///x/\n");
    UploadRecord record(path);
    const Destination d = destination(4, dir.file("pub"));
    EXPECT_EQ(record.received(d), std::nullopt);
    EXPECT_EQ(record.store(d, 0xabcdef0123456789u), "");
    // Comparing the whole file shows that storing rewrites it without the bad lines. A line is the
    // number, the hash in 16 hex digits and the URL in its redacted form.
    EXPECT_EQ(test::readFile(path), "4 abcdef0123456789 " + d.redacted() + "\n");
    EXPECT_EQ(UploadRecord(path).received(d), 0xabcdef0123456789u);
    EXPECT_EQ(uploadRecordPathFor("/a/CorDravel.log"), "/a/CorDravel.uploads");
}

TEST(UploadRecordTest, AnUnwritableRecordSaysWhy) {
    TempDir dir;
    // The folder "missing" is never created, so the file cannot be written; the reason comes back
    // as a non-empty string, where success gives an empty one.
    UploadRecord record(dir.file("missing/CorDravel.uploads"));
    EXPECT_NE(record.store(destination(1, dir.file("pub")), 1), "");
}

// The real worker: a thread over a real transfer (a mounted folder), its outcome handed to
// the loop through a descriptor it watches.
TEST(TransferUploadWorkerTest, SendsOffTheLoopAndHandsTheOutcomeBack) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("pub").c_str(), 0755), 0);
    test::writeFile(dir.file("webcam.jpg"), "JPEG bytes");
    VirtualEventLoop loop;
    const Destination d = destination(1, dir.file("pub"));
    TransferUploadWorker worker(std::make_unique<ThreadOffLoop>(loop), makeTransfer(d, {}));
    std::optional<UploadOutcome> got;
    worker.start(*openUploadImage(dir.file("webcam.jpg")), std::nullopt,
                 [&](const UploadOutcome& o) { got = o; });
    // The callback runs while the loop waits on its descriptors. The rounds are limited so that an
    // outcome which never comes fails the assertion below instead of hanging the test.
    for (int i = 0; i < 100 && !got; ++i)
        loop.awaitDescriptors(100);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->transfer.ok) << got->transfer.error;
    EXPECT_EQ(got->hash, hashOf("JPEG bytes"));
    EXPECT_EQ(test::readFile(dir.file("pub/webcam.jpg")), "JPEG bytes");
    // The same bytes again, the destination known to hold them: nothing is sent.
    got.reset();
    // The same worker is started again once its first outcome has arrived, this time with the hash
    // the destination holds.
    worker.start(*openUploadImage(dir.file("webcam.jpg")), hashOf("JPEG bytes"),
                 [&](const UploadOutcome& o) { got = o; });
    for (int i = 0; i < 100 && !got; ++i)
        loop.awaitDescriptors(100);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->alreadyThere);
}

} // namespace
} // namespace cd
