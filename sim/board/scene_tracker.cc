#include "scene_tracker.h"

#include <algorithm>

namespace sim {

void SceneTracker::begin(uint64_t at) {
    if(recorded_ && spans_.back().ended_at == 0) spans_.back().ended_at = at;
    recorded_ = false;
    taken_ = false;
    begun_ = front_new_ = back_new_ = at;
    front_seen_ = {front_};
    back_seen_ = {back_};
}

bool SceneTracker::take(uint64_t now, bool blank, bool settled) {
    taken_ = true;
    if(blank) return false;
    if(!spans_.empty() && spans_.back().front == front_ && spans_.back().back == back_) {
        // The screen went back to what it showed: the same scene goes on.
        spans_.back().ended_at = 0;
        recorded_ = true;
        return false;
    }
    spans_.push_back(Span{begun_, settled ? now : 0, 0, front_, back_});
    recorded_ = true;
    return true;
}

bool SceneTracker::sample(uint64_t now, uint64_t front, uint64_t back, bool blank) {
    if(!have_) {
        have_ = true;
        front_ = front;
        back_ = back;
        last_change_ = now;
        begin(now);
    } else if(front != front_ || back != back_) {
        front_ = front;
        back_ = back;
        last_change_ = now;
        const bool front_new = !front_seen_.count(front), back_new = !back_seen_.count(back);
        if(cut_pending_ || (taken_ && (front_new || back_new))) {
            cut_pending_ = false;
            begin(now);
        } else {
            if(front_new) {
                front_seen_.insert(front);
                front_new_ = now;
            }
            if(back_new) {
                back_seen_.insert(back);
                back_new_ = now;
            }
        }
    }
    if(taken_ || now - std::max(front_new_, back_new_) < settle_) return false;
    return take(now, blank, true);
}

void SceneTracker::cue(uint64_t now) {
    if(have_ && now - last_change_ <= cue_slack_) {
        // Drawn before the announcement came through: that change began it.
        cut_pending_ = false;
        begin(last_change_);
    } else {
        cut_pending_ = true;
    }
}

bool SceneTracker::finish(uint64_t now, bool blank) {
    bool added = have_ && !taken_ && take(now, blank, false);
    if(recorded_ && spans_.back().ended_at == 0) spans_.back().ended_at = now;
    return added;
}

} // namespace sim
