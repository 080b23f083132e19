/*
 * Subtracts one area stream from another in a single forward pass. Each call takes the remainder
 * of a split area or else the next minuend area, moves the lookahead to the first subtrahend area
 * that can reach it, and cuts until nothing overlaps. Because both inputs ascend, a subtrahend
 * area once passed is never needed again. The constructor already fetches the first lookahead,
 * while the minuend is first read in next.
 */
#include "MinusEnumerator.h"
#include "copycore/log/Logger.h"

Ref<MinusEnumerator> MinusEnumerator::create(const Ref<AreaEnumerator>& minuend,
                                             const Ref<AreaEnumerator>& subtrahend) {
    if (!minuend || !subtrahend) return nullptr;
    return Ref<MinusEnumerator>(new MinusEnumerator(minuend, subtrahend));
}

MinusEnumerator::MinusEnumerator(const Ref<AreaEnumerator>& minuend, const Ref<AreaEnumerator>& subtrahend)
    : minuend(minuend), subtrahend(subtrahend) {
    prime();
}

MinusEnumerator::~MinusEnumerator() {
    subtrahend = nullptr;
    minuend = nullptr;
}

void MinusEnumerator::prime() {
    if (!subtrahend->next(&lookahead)) lookahead = BlockArea::none();
}

// An area that ends exactly at first is kept, since it still covers that block.
void MinusEnumerator::advance(u64 first) {
    while (!lookahead.isNone() && lookahead.last < first) {
        if (!subtrahend->next(&lookahead)) lookahead = BlockArea::none();
    }
}

bool MinusEnumerator::next(BlockArea* out) {
    if (!out) return false;
    for (;;) {
        // 1. The next minuend area, or the remainder of a split one.
        if (!pending.isNone()) {
            *out = pending;
            pending = BlockArea::none();
        } else if (!minuend->next(out)) {
            return false;
        }
        // 2, 3.
        advance(out->first);
        if (lookahead.isNone() || out->last < lookahead.first) return true;
        bool removed = false;
        // 4, 5: cut until no subtrahend area reaches into what is left.
        for (;;) {
            if (lookahead.first <= out->first && out->last <= lookahead.last) {
                removed = true;  // a: wholly covered
                break;
            }
            // {0,99} minus {10,19} returns {0,9} and keeps {20,99} as pending. The strict
            // comparisons also ensure that neither the + 1 nor the - 1 can wrap.
            if (out->first < lookahead.first && lookahead.last < out->last) {
                // b: strictly inside; the rest comes next time
                pending = BlockArea{lookahead.last + 1, out->last};
                out->last = lookahead.first - 1;
                return true;
            }
            if (lookahead.first <= out->first && out->first <= lookahead.last && lookahead.last < out->last) {
                // {10,20} minus {5,12} leaves {13,20}, which the next subtrahend area may cut
                // again; hence the loop.
                out->first = lookahead.last + 1;  // c: cut the front
            } else if (lookahead.first <= out->first || lookahead.last < out->last) {
                logAt(LOG_ERROR)->str("MinusEnumerator crappy").endl();  // d
                return true;
            } else {
                // {10,20} minus {15,25} leaves {10,14}. The lookahead stays, as it may also reach
                // into the next minuend area.
                out->last = lookahead.first - 1;  // e: cut the end
            }
            advance(out->first);
            if (lookahead.isNone() || out->last < lookahead.first) return true;
        }
        if (!removed) return true;
    }
}

void MinusEnumerator::reset(bool usedOnly) {
    minuend->reset(usedOnly);
    subtrahend->reset(usedOnly);
    prime();
}

u32 MinusEnumerator::getMergeGap() {
    // The smaller gap counts: 7 and 3 give 3.
    u32 a = minuend->getMergeGap();
    u32 b = subtrahend->getMergeGap();
    return a < b ? a : b;
}

void MinusEnumerator::setMergeGap(u32 gap) {
    minuend->setMergeGap(gap);
    subtrahend->setMergeGap(gap);
}
