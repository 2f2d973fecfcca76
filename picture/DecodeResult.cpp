/*
 * Builds the log line, level and bare reason that go with a decode's outcome. For a failure,
 * namingOf sorts the kind into one of three wordings, and decodeFailure takes both level and line
 * from that one answer. The two reason builders return text without label or file name, ready to
 * be wrapped that way.
 */
#include "picture/DecodeResult.h"

#include "util/ofLog.h"

#include <utility>

namespace {

enum class Naming { Reason, File, Decoder };

// How the line of a kind reads: the reason alone (it names the picture by its size), after the
// file's name, or after "could not decode" and the file's name.
Naming namingOf(DecodeError error) {
    switch (error) {
    case DecodeError::OverTextureLimit:
    case DecodeError::OverPixelBudget:
    case DecodeError::OutOfMemory:
        return Naming::Reason;
    case DecodeError::DecoderCrashed:
    case DecodeError::DecoderForbidden:
    case DecodeError::DecoderTimedOut:
    case DecodeError::DecoderOverMemory:
    case DecodeError::DecoderMisbehaved:
    case DecodeError::DecoderUnavailable:
        return Naming::Decoder;
    // None lands here too, as would a kind added without a case: verbose, with the file's name.
    default:
        return Naming::File;
    }
}

} // namespace

DecodeResult decodeFailure(DecodeError error, const std::string& name, std::string reason) {
    DecodeResult result;
    result.error = error;
    const Naming naming = namingOf(error);
    result.level = naming == Naming::File ? OF_LOG_VERBOSE : OF_LOG_ERROR;
    switch (naming) {
    case Naming::Reason:
        result.message = "ofImage - " + reason;
        break;
    case Naming::File:
        result.message = "ofImage - " + name + ": " + reason;
        break;
    case Naming::Decoder:
        result.message = "ofImage - could not decode " + name + ": " + reason;
        break;
    }
    // Moved only now, since the message above is built from it.
    result.reason = std::move(reason);
    return result;
}

// Leaves ok, error and the picture as they are, so a success stays one; a second notice replaces
// the first.
void decodeNotice(DecodeResult& result, int level, const std::string& name, std::string reason) {
    result.level = level;
    result.message = "ofImage - " + name + ": " + reason;
    result.reason = std::move(reason);
}

std::string oversizeReason(unsigned w, unsigned h, unsigned limit) {
    return "picture of " + std::to_string(w) + "x" + std::to_string(h) +
           " exceeds the texture size limit " + std::to_string(limit);
}

std::string pixelBudgetReason(unsigned w, unsigned h, std::uint64_t maxPixels) {
    return "picture of " + std::to_string(w) + "x" + std::to_string(h) + " has " +
           std::to_string(std::uint64_t(w) * h) + " pixels, more than the budget of " +
           std::to_string(maxPixels) + " (--max-pixels N raises it)";
}
