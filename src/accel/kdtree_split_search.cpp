// SPDX-License-Identifier: Apache-2.0
// The split search on one axis of a node: empty-space candidates, candidates
// on the cell's faces, and one sweep over the sorted events that carries the
// counts of polygons below and above along.
#include "accel/kdtree_split_search.h"

namespace lumr {
namespace {

constexpr double kEmptySpaceBonus = 0.699999988079071;
constexpr float kEmptyGapFraction = 0.1f;

template <class Event>
float Value(const Event* list, int64_t i) {
    return FromOrderKey(EventKey(list[i]));
}

// NaN keys lie below the key of -infinity and above that of +infinity; -0
// has a key of its own next to that of +0.
constexpr uint32_t kNegativeInfinityKey = 0x007FFFFFu;
constexpr uint32_t kPositiveInfinityKey = 0xFF800000u;
constexpr uint32_t kNegativeZeroKey = 0x7FFFFFFFu;

// Whether the sorted list holds neither a NaN nor -0.
template <class Event>
bool KeysOrderLikeValues(const Event* list, int64_t n) {
    if (n == 0) return true;
    if (EventKey(list[0]) < kNegativeInfinityKey || EventKey(list[n - 1]) > kPositiveInfinityKey)
        return false;
    // Most lists lie on one side of zero.
    if (EventKey(list[0]) > kNegativeZeroKey || EventKey(list[n - 1]) < kNegativeZeroKey)
        return true;
    int64_t lo = 0, hi = n;  // the first key not below that of -0
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (EventKey(list[mid]) < kNegativeZeroKey)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == n || EventKey(list[lo]) != kNegativeZeroKey;
}

// The cell [b0, b1] on the axis and the cost of candidates in it. A child
// spanning length l on the axis has half the surface area s x (l + k).
class SplitCost {
public:
    SplitCost(float b0, float b1, float ea, float eb) : b0_(b0), b1_(b1), s_(ea + eb) {
        const float q = ea * eb;
        k_ = q < 1e-9 ? 0.0 : static_cast<double>(q) / s_;
    }

    float b0() const { return b0_; }
    float b1() const { return b1_; }
    float s() const { return s_; }
    double k() const { return k_; }
    // nl x (dl + k) + nr x (dr + k): the lengths in float32, the rest in
    // double.
    double operator()(int64_t nl, float dl, int64_t nr, float dr) const {
        return static_cast<double>(nl) * (static_cast<double>(dl) + k_) +
               static_cast<double>(nr) * (static_cast<double>(dr) + k_);
    }
    // A candidate at x with the counts below and above.
    double at(float x, int64_t nl, int64_t nr) const { return (*this)(nl, x - b0_, nr, b1_ - x); }

private:
    float b0_, b1_, s_;
    double k_;
};

// A cutoff on the scale of the sweep's costs, which are those of the
// choice divided by s (the sum of the two other extents): a lower bound b
// of some candidates' costs excludes them all when s x b passes the cutoff.
// For 0 < s < infinity the product does not fall as b grows, even rounded;
// for other s nothing is excluded.
class SweepCutoff {
public:
    SweepCutoff(const CostCutoff& cutoff, double s) : cutoff_(cutoff), s_(s) {
        if (!(s > 0.0 && s < __builtin_inf())) cutoff_ = CostCutoff{};
    }
    bool Excludes(double bound) const {
        const double scaled = s_ * bound;
        return scaled > cutoff_.limit || (cutoff_.excludesLimit && scaled == cutoff_.limit);
    }

private:
    CostCutoff cutoff_;
    double s_;
};

// The cheapest candidate so far. The first one is compared against
// +infinity; later ones replace it only when strictly cheaper.
class BestCandidate {
public:
    void Consider(double cost, float x, int64_t below, int64_t above, bool planarBelow) {
        if (!(cost < cost_)) return;
        cost_ = cost;
        choice_.found = true;
        choice_.position = x;
        choice_.below = below;
        choice_.above = above;
        choice_.planarBelow = planarBelow;
    }
    // Takes the cheapest candidate of other, as if other's candidates were
    // considered here in their order.
    void Consider(const BestCandidate& other) {
        if (other.found()) {
            const SplitChoice& c = other.choice_;
            Consider(other.cost_, c.position, c.below, c.above, c.planarBelow);
        }
    }
    bool found() const { return choice_.found; }
    double cost() const { return cost_; }
    // The choice with its cost scaled by scale.
    SplitChoice Result(double scale) const {
        SplitChoice c = choice_;
        c.cost = scale * cost_;
        return c;
    }

private:
    double cost_ = __builtin_inf();
    SplitChoice choice_;
};

// Empty space at either end of the cell worth cutting off. Planar events
// count above at the lowest position and below at the highest, so a node
// holding only planar polygons never gets such a candidate.
template <class Event>
void EmptySpaceCandidates(const SplitEvents<Event>& e, const SplitCost& cost, BestCandidate* best) {
    const int32_t ns = e.startCount, np = e.planarCount;
    const int64_t m = int64_t(ns) + np;
    const float b0 = cost.b0(), b1 = cost.b1();
    float lowest = ns > 0 ? Value(e.starts, 0) : b0;
    if (np > 0 && Value(e.planar, 0) < lowest) lowest = Value(e.planar, 0);
    float highest = ns > 0 ? Value(e.ends, ns - 1) : b1;
    if (np > 0 && Value(e.planar, np - 1) > highest) highest = Value(e.planar, np - 1);
    const float gap = (b1 - b0) * kEmptyGapFraction;
    if (lowest - b0 > gap) best->Consider(cost.at(lowest, 0, m), lowest, 0, m, false);
    if (b1 - highest > gap) best->Consider(cost.at(highest, m, 0), highest, m, 0, true);
}

// Planar polygons lying in the cell's lower or upper face, kept on the
// face's side, with the empty-space bonus.
template <class Event>
void FaceCandidates(const SplitEvents<Event>& e, const SplitCost& cost, BestCandidate* best) {
    const int32_t ns = e.startCount, np = e.planarCount;
    if (np == 0) return;
    const int64_t m = int64_t(ns) + np;
    const float b0 = cost.b0(), b1 = cost.b1();
    const float first = Value(e.planar, 0), last = Value(e.planar, np - 1);
    if (first == b0) {
        int64_t c = 0;
        while (c < np && Value(e.planar, c) == b0) ++c;
        best->Consider(kEmptySpaceBonus * cost(c, first - b0, m - c, b1 - first), b0, c, m - c,
                       true);
    }
    if (last == b1) {
        int64_t c = 0;
        while (c < np && Value(e.planar, np - 1 - c) == b1) ++c;
        best->Consider(kEmptySpaceBonus * cost(m - c, b1 - b0, c, 0.0f), b1, m - c, c, false);
    }
}

// Sweep over the distinct event positions up to the last end, with the
// counts below and above carried along; planar events at a position are
// tried above, then below.
template <class Event>
void Sweep(const SplitEvents<Event>& e, const SplitCost& cost, BestCandidate* best) {
    const int64_t ns = e.startCount, np = e.planarCount;
    const Event* starts = e.starts;
    const Event* ends = e.ends;
    const Event* planar = e.planar;
    int64_t is = 0, ie = 0, ip = 0;
    float x = ns > 0 && (np == 0 || EventKey(starts[0]) <= EventKey(planar[0])) ? Value(starts, 0)
                                                                                : Value(planar, 0);
    const float lastEnd = ns > 0 ? Value(ends, ns - 1) : x;
    for (;;) {
        while (is < ns && Value(starts, is) < x) ++is;
        while (ie < ns && Value(ends, ie) <= x) ++ie;
        while (ip < np && Value(planar, ip) < x) ++ip;
        int64_t c = 0;
        while (ip + c < np && Value(planar, ip + c) == x) ++c;
        const int64_t below = is + ip, above = (ns - ie) + (np - ip);
        best->Consider(cost.at(x, below, above), x, below, above, false);
        if (c > 0) best->Consider(cost.at(x, below + c, above - c), x, below + c, above - c, true);
        if (ns == 0 || !(x < lastEnd)) break;
        // The next position is the smallest event value above x.
        while (is < ns && !(Value(starts, is) > x)) ++is;
        bool any = false;
        float next = 0.0f;
        auto offer = [&](const Event* list, int64_t i, int64_t n) {
            if (i < n && Value(list, i) > x && (!any || Value(list, i) < next)) {
                next = Value(list, i);
                any = true;
            }
        };
        offer(starts, is, ns);
        offer(ends, ie, ns);
        offer(planar, ip + c, np);
        if (!any) break;
        x = next;
    }
}

// The same sweep on order keys alone, for nodes without NaN or -0 events:
// there equal values have equal keys, so each list's pointer only moves past
// the events at the current position, and the next position is the least of
// the three list heads.
template <class Event>
void KeySweep(const SplitEvents<Event>& e, const SplitCost& cost, BestCandidate* best) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;  // a NaN key: no event has it here
    const int64_t ns = e.startCount, np = e.planarCount;
    const Event* starts = e.starts;
    const Event* ends = e.ends;
    const Event* planar = e.planar;
    auto head = [](const Event* list, int64_t i, int64_t n) {
        return i < n ? EventKey(list[i]) : kNone;
    };
    uint32_t x = ns > 0 && (np == 0 || EventKey(starts[0]) <= EventKey(planar[0]))
                     ? EventKey(starts[0])
                     : EventKey(planar[0]);
    const uint32_t lastEnd = ns > 0 ? EventKey(ends[ns - 1]) : x;
    // starts before x, ends up to x, planar events before x
    int64_t is = 0, ie = 0, ip = 0;
    for (;;) {
        while (ie < ns && EventKey(ends[ie]) <= x) ++ie;
        int64_t c = 0;
        while (ip + c < np && EventKey(planar[ip + c]) == x) ++c;
        const int64_t below = is + ip, above = (ns - ie) + (np - ip);
        const float xf = FromOrderKey(x);
        best->Consider(cost.at(xf, below, above), xf, below, above, false);
        if (c > 0)
            best->Consider(cost.at(xf, below + c, above - c), xf, below + c, above - c, true);
        if (ns == 0 || !(x < lastEnd)) break;
        while (is < ns && EventKey(starts[is]) == x) ++is;
        ip += c;
        uint32_t next = head(starts, is, ns);
        const uint32_t end = head(ends, ie, ns), flat = head(planar, ip, np);
        if (end < next) next = end;
        if (flat < next) next = flat;
        if (next == kNone) break;
        x = next;
    }
}

// The first index in [lo, hi) of a sorted list whose key is not below key
// (hi when there is none).
template <class Event>
int64_t LowerBound(const Event* list, int64_t lo, int64_t hi, uint32_t key) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (EventKey(list[mid]) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// KeySweep for a node without planar events, where each step has two list
// heads to look at instead of three. A long sweep goes by blocks of
// positions and passes over those that cannot hold a candidate as cheap as
// one known beforehand (see Run).
template <class Event>
class TwoListSweep {
public:
    TwoListSweep(const SplitEvents<Event>& e, const SplitCost& cost)
        : starts_(e.starts),
          ends_(e.ends),
          ns_(e.startCount),
          lastEnd_(EventKey(e.ends[e.startCount - 1])),
          cost_(cost) {}

    void Run(const SweepCutoff& cutoff, BestCandidate* best) const {
        if (ns_ < kShortest) {
            int64_t is = 0, ie = 0;
            Sweep(kNone, &is, &ie, best);
            return;
        }
        // Block b holds the positions from the key of end b x size on (from
        // the first position for block 0) up to the next block's first key.
        const int64_t size = ns_ > kMaxBlocks * kShortestBlock ? (ns_ + kMaxBlocks - 1) / kMaxBlocks
                                                               : kShortestBlock;
        const int64_t blocks = (ns_ + size - 1) / size;
        Block block[kMaxBlocks + 1];
        for (int64_t b = 0; b <= blocks; ++b) {
            Block& k = block[b];
            k.from = b == 0 ? EventKey(starts_[0]) : b < blocks ? EventKey(ends_[b * size]) : kNone;
            k.startsBelow = b == 0 ? 0 : LowerBound(starts_, block[b - 1].startsBelow, ns_, k.from);
            k.endsBelow = b == 0       ? 0
                          : b < blocks ? LowerBound(ends_, block[b - 1].endsBelow, b * size, k.from)
                                       : ns_;
        }
        // A candidate of a block costs at least the block's bound. The block
        // of the least bound is swept first, on its own; a block whose bound
        // exceeds the cheapest candidate found so far (there or in the
        // blocks before) holds none that could win, and is passed over, as
        // is one the cutoff excludes. Ties go to the candidate found first
        // as before, since only blocks costlier throughout are passed over.
        int64_t probe = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            block[b].bound = Bound(block[b], block[b + 1]);
            if (block[b].bound < block[probe].bound) probe = b;
        }
        // No block has a lower bound than the probe.
        if (cutoff.Excludes(block[probe].bound)) return;
        BestCandidate probeBest;
        int64_t is = block[probe].startsBelow, ie = block[probe].endsBelow;
        const bool probeHasLast = !Sweep(block[probe + 1].from, &is, &ie, &probeBest);
        for (int64_t b = 0; b < blocks; ++b) {
            const double threshold =
                probeBest.cost() < best->cost() ? probeBest.cost() : best->cost();
            if (block[b].bound > threshold || cutoff.Excludes(block[b].bound)) continue;
            if (b == probe) {
                // Swept already.
                best->Consider(probeBest);
                if (probeHasLast) return;
                continue;
            }
            is = block[b].startsBelow;
            ie = block[b].endsBelow;
            if (!Sweep(block[b + 1].from, &is, &ie, best)) return;
        }
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;  // a NaN key: no event has it here
    static constexpr int64_t kShortest = 256;       // shorter lists are swept whole
    static constexpr int64_t kShortestBlock = 64;
    static constexpr int64_t kMaxBlocks = 256;

    struct Block {
        uint32_t from;        // the least key of the block's positions
        int64_t startsBelow;  // starts below from
        int64_t endsBelow;    // ends below from
        double bound;
    };

    // A lower bound of the cost of the candidates of block b (next being
    // block b + 1): its least count below and above and its least lengths
    // below and above. Each term of the cost grows with its count and its
    // length, and rounding keeps that order, so long as the lengths plus k
    // are not negative; otherwise, and when the bound is not a number, it
    // is -infinity. An empty block has +infinity.
    double Bound(const Block& b, const Block& next) const {
        if (b.from >= next.from) return __builtin_inf();
        const float dl = FromOrderKey(b.from) - cost_.b0();
        const float dr = cost_.b1() - FromOrderKey(next.from == kNone ? lastEnd_ : next.from);
        if (!(static_cast<double>(dl) + cost_.k() >= 0.0) ||
            !(static_cast<double>(dr) + cost_.k() >= 0.0))
            return -__builtin_inf();
        const double bound = cost_(b.startsBelow, dl, ns_ - next.endsBelow, dr);
        return bound == bound ? bound : -__builtin_inf();
    }

    // The first place from i on in list (of ns_ events, sorted) whose key
    // exceeds x. The events at a position of a mesh are as many as the
    // triangles that share a vertex there, a count no branch could learn:
    // up to four are passed without a branch, more by a loop that rarely
    // runs.
    int64_t PassKeysUpTo(const Event* list, int64_t i, uint32_t x) const {
        if (i + 4 <= ns_) {
            const int64_t run =
                int64_t(EventKey(list[i]) <= x) + int64_t(EventKey(list[i + 1]) <= x) +
                int64_t(EventKey(list[i + 2]) <= x) + int64_t(EventKey(list[i + 3]) <= x);
            i += run;
            if (run < 4) return i;
        }
        while (i < ns_ && EventKey(list[i]) <= x) ++i;
        return i;
    }

    // Tries the positions below the key to in order, from the state *is =
    // starts below the first of them, *ie = ends below it. Returns false
    // once the last position (that of the last end) has been tried.
    bool Sweep(uint32_t to, int64_t* is, int64_t* ie, BestCandidate* best) const {
        int64_t s = *is, e = *ie;
        const uint32_t start = s < ns_ ? EventKey(starts_[s]) : kNone;
        uint32_t x = start < EventKey(ends_[e]) ? start : EventKey(ends_[e]);
        while (x < to) {
            e = PassKeysUpTo(ends_, e, x);
            const float xf = FromOrderKey(x);
            best->Consider(cost_.at(xf, s, ns_ - e), xf, s, ns_ - e, false);
            // Ends remain above x.
            if (!(x < lastEnd_)) return false;
            // No start lies below x.
            s = PassKeysUpTo(starts_, s, x);
            const uint32_t end = EventKey(ends_[e]);
            const uint32_t nextStart = s < ns_ ? EventKey(starts_[s]) : kNone;
            x = nextStart < end ? nextStart : end;
        }
        *is = s;
        *ie = e;
        return true;
    }

    const Event* starts_;
    const Event* ends_;
    int64_t ns_;
    uint32_t lastEnd_;
    const SplitCost& cost_;
};

}  // namespace

template <class Event>
SplitChoice SearchSplit(const SplitEvents<Event>& e, float b0, float b1, float ea, float eb,
                        const CostCutoff& cutoff) {
    const SplitCost cost(b0, b1, ea, eb);
    const double s = static_cast<double>(cost.s());
    BestCandidate best;
    // When there is empty space to cut off, the search ends there.
    EmptySpaceCandidates(e, cost, &best);
    if (best.found()) return best.Result(s * kEmptySpaceBonus);
    FaceCandidates(e, cost, &best);
    if (KeysOrderLikeValues(e.starts, e.startCount) && KeysOrderLikeValues(e.ends, e.startCount) &&
        KeysOrderLikeValues(e.planar, e.planarCount)) {
        if (e.planarCount == 0 && e.startCount > 0)
            TwoListSweep<Event>(e, cost).Run(SweepCutoff(cutoff, s), &best);
        else
            KeySweep(e, cost, &best);
    } else {
        Sweep(e, cost, &best);
    }
    return best.Result(s);
}

template SplitChoice SearchSplit<uint32_t>(const SplitEvents<uint32_t>&, float, float, float, float,
                                           const CostCutoff&);
template SplitChoice SearchSplit<TaggedEvent>(const SplitEvents<TaggedEvent>&, float, float, float,
                                              float, const CostCutoff&);

}  // namespace lumr
