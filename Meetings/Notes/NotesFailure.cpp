/*
 * Turns a captured exception into a short sentence for the user or, for log lines, into a bare
 * type name. Both message functions first sort the exception into a cause, then choose a text by
 * that cause and by whether the provider is the local model. The chat texts pass key and load
 * failures on to the notes texts, so those two read the same in both places. No state is kept
 * between calls.
 */
#include "Meetings/Notes/NotesFailure.h"

#include "Engine/Generation/CleanupError.h"
#include "Engine/Net/HttpTransportError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace corvane::NotesFailure {

namespace {

using Kind = CleanupError::Kind;

//! What went wrong, as far as the texts tell causes apart.
struct Cause {
    std::optional<Kind> cleanup; //!< a provider's error
    bool network = false;        //!< the request never got a whole answer
};

Cause causeOf(std::exception_ptr error)
{
    // `std::rethrow_exception` requires a non-null pointer, so null is answered first. The empty
    // cause is also the result for unlisted types, and both message functions turn it into their
    // general text.
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const CleanupError& e) {
        return { e.kind(), false };
    } catch (const HttpTransportError&) {
        return { std::nullopt, true };
    } catch (...) {
        return {};
    }
}

std::string nameOf(CleanupProvider provider)
{
    switch (provider) {
    case CleanupProvider::local: return "The notes model";
    case CleanupProvider::claude: return "Claude";
    case CleanupProvider::openAI: return "OpenAI";
    }
    // Reached only by a value outside the enumerators; without it the function would run off its
    // end.
    return "The notes model";
}

std::string unreachable(CleanupProvider provider) { return "Couldn't reach " + nameOf(provider) + ". Try again."; }

} // namespace

std::string notesMessage(std::exception_ptr error, CleanupProvider provider)
{
    const auto cause = causeOf(error);
    const bool local = provider == CleanupProvider::local;
    const auto name = nameOf(provider);
    // A transport error carries no kind, so it has to be answered before the empty `cleanup` below
    // is taken for an unknown cause.
    if (cause.network) {
        return local ? "Couldn't write notes. Try again." : unreachable(provider);
    }
    if (!cause.cleanup) {
        return "Couldn't write notes. Try again.";
    }
    switch (*cause.cleanup) {
    case Kind::unauthorized: return name + " didn't accept the API key. Check it in Settings → Models.";
    case Kind::timedOut: return local ? "Writing notes took too long. Try again." : unreachable(provider);
    case Kind::badResponse: return local ? "The notes model wrote nothing. Try again." : name + " sent back no notes. Try again.";
    case Kind::unavailable:
        return local ? "The notes model couldn't load. Quit other apps and try again, or use Claude or OpenAI."
                     : unreachable(provider);
    case Kind::refused: return name + " declined to write notes for this meeting.";
    }
    return "Couldn't write notes. Try again.";
}

std::string chatMessage(std::exception_ptr error, CleanupProvider provider)
{
    const auto cause = causeOf(error);
    const bool local = provider == CleanupProvider::local;
    if (cause.network) {
        return local ? "Couldn't answer. Try again." : unreachable(provider);
    }
    if (!cause.cleanup) {
        return "Couldn't answer. Try again.";
    }
    switch (*cause.cleanup) {
    case Kind::timedOut: return local ? "Answering took too long. Try again." : unreachable(provider);
    case Kind::badResponse: return "Couldn't answer. Try again.";
    case Kind::refused: return nameOf(provider) + " declined to answer this question.";
    case Kind::unauthorized:
    case Kind::unavailable: return notesMessage(error, provider);
    }
    return "Couldn't answer. Try again.";
}

std::string typeName(std::exception_ptr error)
{
    if (!error) {
        return "none";
    }
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // The type can be asked for only while the exception is being handled. The `type_info` it
        // points to has static lifetime, so the pointer stays good after the handler.
        type = abi::__cxa_current_exception_type();
    }
    if (!type) {
        return "unknown";
    }
    int status = 0;
    // With no buffer passed in, `__cxa_demangle` allocates the result with malloc, hence
    // `std::free` as the deleter. If it fails, the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type->name();
    // Keeps what follows the last "::": in "corvane::CleanupError" it stands at 7, so the name is
    // cut from 9 and "CleanupError" remains. A name without "::" stays whole.
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        name = name.substr(colon + 2);
    }
    return name;
}

} // namespace corvane::NotesFailure
