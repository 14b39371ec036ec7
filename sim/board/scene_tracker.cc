/*
 * Turns picture samples and cues into a list of scenes. sample() decides when a scene begins or
 * has settled, begin() closes one scene and opens the next, and take() adds the watched scene to
 * the list or continues the last entry. The returned event says which pictures to keep. take()
 * runs at most once for each scene, guarded by taken_.
 */
#include "scene_tracker.h"

#include <algorithm>

namespace sim {

SceneTracker::Event SceneTracker::take(uint64_t now, bool settled, Event pictures) {
    // Set before the blank check, so a blank scene is not tried again.
    taken_ = true;
    const bool previous = pictures == Event::Previous;
    const uint64_t front = previous ? before_front_ : front_, back = previous ? before_back_ : back_;
    if(previous ? before_blank_ : blank_) return Event::None;
    if(!spans_.empty() && spans_.back().front == front && spans_.back().back == back) {
        // The screen went back to what it showed: the same scene goes on.
        spans_.back().ended_at = 0;
        recorded_ = true;
        return Event::None;
    }
    spans_.push_back(Span{name_, begun_, settled ? now : 0, 0, front, back});
    recorded_ = true;
    return pictures;
}

SceneTracker::Event SceneTracker::begin(uint64_t at, bool announced) {
    Event e = Event::None;
    // sample() has already moved front_ and back_ on to the new scene, so one cut short is kept
    // with the pictures before the change.
    if(watching_ && !taken_) e = take(at, false, Event::Previous);
    if(recorded_ && spans_.back().ended_at == 0) spans_.back().ended_at = at;
    watching_ = true;
    recorded_ = false;
    taken_ = false;
    name_.clear();
    if(announced) {
        // name_ was just cleared, so the swap also empties next_name_.
        name_.swap(next_name_);
        cut_pending_ = false;
    }
    begun_ = front_new_ = back_new_ = at;
    front_seen_ = {front_};
    back_seen_ = {back_};
    return e;
}

SceneTracker::Event SceneTracker::sample(uint64_t now, uint64_t front, uint64_t back, bool blank) {
    Event e = Event::None;
    if(!have_) {
        have_ = true;
        before_front_ = front_ = front;
        before_back_ = back_ = back;
        before_blank_ = blank_ = blank;
        last_change_ = now;
        e = begin(now, false);
    } else if(front != front_ || back != back_) {
        before_front_ = front_, before_back_ = back_, before_blank_ = blank_;
        front_ = front, back_ = back, blank_ = blank;
        last_change_ = now;
        const bool front_new = !front_seen_.count(front), back_new = !back_seen_.count(back);
        // Once a cue has come, only cues cut scenes; before that, an unseen picture after a taken
        // scene does.
        if(cut_pending_ || (!cued_ && taken_ && (front_new || back_new))) {
            e = begin(now, cut_pending_);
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
    // Pictures seen before do not move these times. With settle_ at 500 and the last new picture
    // at 1000, the scene is taken from 1500 on.
    if(e == Event::None && !taken_ && now - std::max(front_new_, back_new_) >= settle_)
        e = take(now, true, Event::Current);
    return e;
}

SceneTracker::Event SceneTracker::cue(uint64_t now, const std::string& name) {
    cued_ = true;
    next_name_ = name;
    // The change must be later than the scene's own beginning, or a cue would begin the same scene
    // twice. With a slack of 200, a change at 1000 and a cue at 1150 give a scene from 1000.
    if(have_ && last_change_ > begun_ && now - last_change_ <= cue_slack_) {
        // Drawn before the announcement came through: that change began it.
        return begin(last_change_, true);
    }
    cut_pending_ = true;
    return Event::None;
}

SceneTracker::Event SceneTracker::finish(uint64_t now) {
    Event e = watching_ && !taken_ ? take(now, false, Event::Current) : Event::None;
    if(recorded_ && spans_.back().ended_at == 0) spans_.back().ended_at = now;
    return e;
}

} // namespace sim
