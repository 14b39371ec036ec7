// Finds the scenes in what two panels show over time. Pictures come in as
// samples (a hash of each panel's picture at a moment of device time).
//
// Where a scene begins: the device announces each screen it switches to
// (a cue, from its log); the first change after the cue begins the scene,
// or the change just before it, since announcing and drawing race each
// other. Until the first cue, a new picture after the screen had settled
// begins one.
//
// What a scene shows: what both panels settle on. Progress labels, bars,
// scrolling texts and animations keep a screen changing, so "settled"
// means that for a while neither panel has shown a picture it had not
// shown already since the scene began: a still screen settles once it
// stops changing, a looping animation once it has gone round. A scene
// that never settles shows its last picture.
//
// Blank screens (nothing lit) and a scene that looks exactly like the one
// before are not scenes of their own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace sim {

class SceneTracker {
public:
    struct Span {
        std::string name; // the cue's, if one began it
        uint64_t shown_at = 0; // first picture of the scene
        uint64_t settled_at = 0; // when it counted as settled; 0: never
        uint64_t ended_at = 0; // first picture after it; 0: still shown
        uint64_t front = 0, back = 0; // the pictures it is kept with
    };
    // A new scene, the last of spans(), to keep with the pictures of the
    // last sample (Current) or those before the last change (Previous).
    enum class Event { None, Current, Previous };

    // `settle`: how long no new picture must come; `cue_slack`: a cue this
    // soon after a change means that change began the announced scene.
    SceneTracker(uint64_t settle, uint64_t cue_slack)
        : settle_(settle)
        , cue_slack_(cue_slack) {}

    // One sample of both panels.
    Event sample(uint64_t now, uint64_t front, uint64_t back, bool blank);
    // The device announced the screen `name`.
    Event cue(uint64_t now, const std::string& name);
    // The run ended: a scene that had not settled yet counts with the
    // pictures of the last sample; the last scene ends here.
    Event finish(uint64_t now);

    const std::vector<Span>& spans() const { return spans_; }

private:
    // Ends the scene being watched (kept if it never settled) and begins
    // the next one at `at` with the latest pictures; `announced`: the one
    // the last cue named.
    Event begin(uint64_t at, bool announced);
    Event take(uint64_t now, bool settled, Event pictures);

    uint64_t settle_, cue_slack_;
    bool have_ = false;
    bool watching_ = false; // a scene has begun
    bool cued_ = false; // the device announces its screens
    uint64_t front_ = 0, back_ = 0; // the last sample
    bool blank_ = true;
    uint64_t before_front_ = 0, before_back_ = 0; // before the last change
    bool before_blank_ = true;
    uint64_t last_change_ = 0;
    bool cut_pending_ = false;
    std::string next_name_;
    // The scene being watched.
    std::string name_;
    uint64_t begun_ = 0, front_new_ = 0, back_new_ = 0;
    std::unordered_set<uint64_t> front_seen_, back_seen_;
    bool taken_ = false;
    bool recorded_ = false; // it is the last of spans_
    std::vector<Span> spans_;
};

} // namespace sim
