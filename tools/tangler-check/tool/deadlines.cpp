#include "deadlines.h"

namespace {

// More than twice the stretches that any check makes (the sample's round
// trip with every key calls the library 172,802 times): a sequence beyond
// it has been written over.
constexpr LONG kLargestSequence = 4000000;

bool KnownStretch(Stretch stretch) {
    return stretch == Stretch::kLoad || stretch == Stretch::kCall || stretch == Stretch::kUnload ||
           stretch == Stretch::kEnd;
}

}  // namespace

Deadline DeadlineOf(LONG sequence, Stretch stretch, DWORD started, DWORD seenAt, DWORD hangSeconds) {
    const DWORD withMargin = hangSeconds + kMarginSeconds;
    if (sequence == 0) return {Overrun::kStart, started, withMargin};
    if ((sequence & 1) == 0) return {Overrun::kBetween, seenAt, withMargin};
    if (stretch == Stretch::kEnd) return {Overrun::kEnd, seenAt, withMargin};
    return {Overrun::kStretch, seenAt, hangSeconds};
}

bool WrittenOver(LONG before, LONG sequence, Stretch stretch) {
    return sequence < before || sequence > kLargestSequence || ((sequence & 1) != 0 && !KnownStretch(stretch));
}

DWORD LookInterval(DWORD hangMs) { return hangMs / 10 > 50 ? hangMs / 10 : 50; }
