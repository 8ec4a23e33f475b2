#pragma once

#include "files/PhotoFile.h"
#include "upload/Uploader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

namespace cd::test {

inline std::uint64_t hashOf(const std::string& bytes) {
    return photoHash(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A worker that does nothing until the test ends its upload: what was started, in order.
struct Started {
    int destination;
    std::string bytes; // read through the image's own descriptor
    std::optional<std::uint64_t> received;
    UploadWorker::Done done;
};

struct Workers {
    std::deque<Started> started;
    int aborts = 0;

    Uploader::WorkerFactory factory() {
        return [this](const Destination& d, const UploadTimeouts&) {
            return std::make_unique<Fake>(*this, d.number);
        };
    }
    struct Fake final : UploadWorker {
        Fake(Workers& w, int n) : w_(w), n_(n) {}
        void start(const UploadImage& image, std::optional<std::uint64_t> received,
                   Done done) override {
            std::string bytes(static_cast<std::size_t>(image.size), '\0');
            EXPECT_EQ(::pread(*image.fd, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            w_.started.push_back({n_, bytes, received, std::move(done)});
        }
        void abort() override { ++w_.aborts; }
        Workers& w_;
        int n_;
    };

    // Ends the oldest upload started: sent, or failed with `error`.
    Started end(const std::string& error = {}) { return endFor(0, error); }
    // Ends the oldest upload of destination `number` (0: of any).
    Started endFor(int number, const std::string& error = {}) {
        auto it = std::find_if(started.begin(), started.end(), [&](const Started& s) {
            return number == 0 || s.destination == number;
        });
        EXPECT_NE(it, started.end()) << "no upload of " << number << " in flight";
        if (it == started.end()) return {};
        Started s = std::move(*it);
        started.erase(it);
        UploadOutcome o;
        o.hash = hashOf(s.bytes);
        o.alreadyThere = !error.empty() ? false : s.received == o.hash;
        o.transfer.ok = error.empty();
        o.transfer.error = error;
        o.transfer.bytes = s.bytes.size();
        s.done(o);
        return s;
    }
};

} // namespace cd::test
