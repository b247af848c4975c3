/*
 * Checks how a failure met while writing notes or answering a chat question becomes a sentence for
 * the user, and which type name stands for it in the log. The errors are built once as exception
 * pointers that both tests share and only read. One test runs a table of error and provider pairs
 * through both message functions; the other asks for the type name, which needs no provider.
 */
#include "Engine/Generation/CleanupError.h"
#include "Engine/Net/HttpTransportError.h"
#include "Meetings/Notes/NotesFailure.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;

namespace {

std::exception_ptr cleanup(CleanupError error) { return std::make_exception_ptr(error); }

// The error is made with openAI, yet the table pairs it with local and Claude and expects their
// names, so the provider argument decides the wording, not the one given here.
const auto unauthorized = cleanup(CleanupError::unauthorized(CleanupProvider::openAI));
const auto timedOut = cleanup(CleanupError::timedOut());
const auto badResponse = cleanup(CleanupError::badResponse());
const auto unavailable = cleanup(CleanupError::unavailable());
const auto refused = cleanup(CleanupError::refused());
const auto network = std::make_exception_ptr(HttpTransportError(7, "Couldn't connect to server"));
// Neither of the two types above, so it gets the general sentence even with a cloud provider.
const auto other = std::make_exception_ptr(std::runtime_error("disk I/O error"));

struct Case {
    std::exception_ptr error;
    CleanupProvider provider;
    std::string notes;
    std::string chat;
};

} // namespace

TEST(NotesFailure, TextsByErrorAndProvider)
{
    using P = CleanupProvider;
    // The provider can change the meaning, not just the name: a time-out reads "took too long" for
    // local but "Couldn't reach Claude" for Claude, as a network error does.
    const std::vector<Case> cases {
        { unauthorized, P::local, "The notes model didn't accept the API key. Check it in Settings → Models.",
          "The notes model didn't accept the API key. Check it in Settings → Models." },
        { unauthorized, P::claude, "Claude didn't accept the API key. Check it in Settings → Models.",
          "Claude didn't accept the API key. Check it in Settings → Models." },
        { timedOut, P::local, "Writing notes took too long. Try again.", "Answering took too long. Try again." },
        { timedOut, P::claude, "Couldn't reach Claude. Try again.", "Couldn't reach Claude. Try again." },
        { badResponse, P::local, "The notes model wrote nothing. Try again.", "Couldn't answer. Try again." },
        { badResponse, P::openAI, "OpenAI sent back no notes. Try again.", "Couldn't answer. Try again." },
        { unavailable, P::local,
          "The notes model couldn't load. Quit other apps and try again, or use Claude or OpenAI.",
          "The notes model couldn't load. Quit other apps and try again, or use Claude or OpenAI." },
        { unavailable, P::openAI, "Couldn't reach OpenAI. Try again.", "Couldn't reach OpenAI. Try again." },
        { refused, P::local, "The notes model declined to write notes for this meeting.",
          "The notes model declined to answer this question." },
        { refused, P::claude, "Claude declined to write notes for this meeting.", "Claude declined to answer this question." },
        { network, P::local, "Couldn't write notes. Try again.", "Couldn't answer. Try again." },
        { network, P::claude, "Couldn't reach Claude. Try again.", "Couldn't reach Claude. Try again." },
        { other, P::local, "Couldn't write notes. Try again.", "Couldn't answer. Try again." },
        { other, P::openAI, "Couldn't write notes. Try again.", "Couldn't answer. Try again." },
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so a mismatch doesn't stop the remaining rows.
        EXPECT_EQ(NotesFailure::notesMessage(c.error, c.provider), c.notes) << c.notes;
        EXPECT_EQ(NotesFailure::chatMessage(c.error, c.provider), c.chat) << c.chat;
    }
}

TEST(NotesFailure, LogNamesTheErrorTypeNotItsText)
{
    EXPECT_EQ(NotesFailure::typeName(timedOut), "CleanupError");
    EXPECT_EQ(NotesFailure::typeName(network), "HttpTransportError");
    // The namespace is dropped: std::runtime_error gives "runtime_error", and "disk I/O error"
    // stays out.
    EXPECT_EQ(NotesFailure::typeName(other), "runtime_error");
}
