// Finds the scenes in what two panels show over time: a scene is what both
// panels settle on. Pictures come in as samples (a hash of each panel's
// picture at a moment of device time); progress labels, bars and
// animations keep a screen changing, so "settled" means that for a while
// neither panel has shown a picture it had not shown already since the
// scene began: a still screen settles once it stops changing, a looping
// animation once it has gone round once.
//
// A scene begins with the first new picture after the one before it had
// settled, or at a cue: the device announced something that changes the
// screen (a new stage of the update), so the next change begins a scene
// even if the one before never settled. Blank screens (nothing lit) and a
// scene that looks exactly like the one before are not scenes of their own.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace sim {

class SceneTracker {
public:
    struct Span {
        uint64_t shown_at = 0; // first picture of the scene
        uint64_t settled_at = 0; // when it counted as settled; 0: the run ended first
        uint64_t ended_at = 0; // first picture after it; 0: still shown
        uint64_t front = 0, back = 0; // the pictures when it settled
    };

    // `settle`: how long no new picture must come; `cue_slack`: a cue this
    // soon after a change means that change was the new scene already (the
    // announcement and the drawing race each other).
    SceneTracker(uint64_t settle, uint64_t cue_slack)
        : settle_(settle)
        , cue_slack_(cue_slack) {}

    // One sample of both panels. True when it completes a new scene (the
    // last of spans()).
    bool sample(uint64_t now, uint64_t front, uint64_t back, bool blank);
    void cue(uint64_t now);
    // The run ended: a scene that had not settled yet counts if it shows
    // something new; the last scene ends here. True when that adds one.
    bool finish(uint64_t now, bool blank);

    const std::vector<Span>& spans() const { return spans_; }

private:
    void begin(uint64_t at);
    bool take(uint64_t now, bool blank, bool settled);

    uint64_t settle_, cue_slack_;
    bool have_ = false;
    uint64_t front_ = 0, back_ = 0; // the last sample
    uint64_t last_change_ = 0;
    bool cut_pending_ = false;
    // The scene being watched.
    uint64_t begun_ = 0, front_new_ = 0, back_new_ = 0;
    std::unordered_set<uint64_t> front_seen_, back_seen_;
    bool taken_ = false;
    bool recorded_ = false; // it is the last of spans_
    std::vector<Span> spans_;
};

} // namespace sim
