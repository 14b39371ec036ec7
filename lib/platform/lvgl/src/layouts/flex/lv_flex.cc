// Flex placement: the children of a container are split into tracks
// (rows or columns; one track unless the flow wraps), grow items share the
// free space of their track, and items are placed along the main axis by
// the main placement, inside their track by the cross placement, and the
// tracks inside the container by the track placement. Gaps come from
// pad_column / pad_row; margins widen an item's slot.
#include "../../lv_internal.h"

namespace {

// The container's flow and placements, decoded once by lv_flex_update and then only read. With row
// set the main axis is x and the cross axis y; otherwise they swap.
struct Flow {
    bool row;
    bool wrap;
    bool rev;
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
};

// What find_track_end measured for one track and children_repos needs to place it. main_size -
// fix_main_size is the space that the grow items share.
struct Track {
    int32_t main_size;      // of the whole track
    int32_t fix_main_size;  // of the items that do not grow, with gaps and margins
    int32_t cross_size;
    uint32_t item_cnt;
    uint32_t grow_sum;
    uint32_t grow_cnt;
};

// Measuring and placing both use this test. If they left out different children, the track sizes
// would no longer match the items placed in them.
bool skipped(const lv_obj_t * item) {
    return lv_obj_has_flag_any(item, (lv_obj_flag_t)(LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
}

// This and the next five helpers map main and cross onto x and y, so that the measuring and
// placing code is written once for both directions.
int32_t margin_main_start(const lv_obj_t * o, bool row) {
    return row ? lv_obj_get_style_margin_left(o, LV_PART_MAIN) : lv_obj_get_style_margin_top(o, LV_PART_MAIN);
}
int32_t margin_main_end(const lv_obj_t * o, bool row) {
    return row ? lv_obj_get_style_margin_right(o, LV_PART_MAIN) : lv_obj_get_style_margin_bottom(o, LV_PART_MAIN);
}
int32_t margin_cross_start(const lv_obj_t * o, bool row) {
    return row ? lv_obj_get_style_margin_top(o, LV_PART_MAIN) : lv_obj_get_style_margin_left(o, LV_PART_MAIN);
}
int32_t margin_cross_end(const lv_obj_t * o, bool row) {
    return row ? lv_obj_get_style_margin_bottom(o, LV_PART_MAIN) : lv_obj_get_style_margin_right(o, LV_PART_MAIN);
}
int32_t main_size(const lv_obj_t * o, bool row) { return row ? lv_obj_get_width(o) : lv_obj_get_height(o); }
int32_t cross_size(const lv_obj_t * o, bool row) { return row ? lv_obj_get_height(o) : lv_obj_get_width(o); }

// A reversed walk runs from the last child down and ends at -1, a forward one ends at the child
// count; callers must test both bounds.
int32_t next_id(int32_t id, bool rev) { return rev ? id - 1 : id + 1; }

// Collects the items of the track that starts at start_id; returns the id
// that starts the next track (out of range when none).
int32_t find_track_end(lv_obj_t * cont, const Flow & f, int32_t start_id, int32_t max_main, int32_t item_gap, Track & t) {
    t = Track{0, 0, 0, 0, 0, 0};
    int32_t cnt = (int32_t)lv_obj_get_child_count(cont);
    int32_t id = start_id;
    while(id >= 0 && id < cnt) {
        lv_obj_t * item = cont->spec_attr->children[id];
        // The flag is ignored on the child that starts the track; otherwise the track would end
        // before taking it and the walk would never advance.
        if(id != start_id && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!skipped(item)) {
            int32_t margins = margin_main_start(item, f.row) + margin_main_end(item, f.row);
            uint8_t grow = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow) {
                t.grow_cnt++;
                t.grow_sum += grow;
                // The present size of a grow item is left out, since children_repos sets it from
                // the space that remains. For the same reason a grow item never causes a wrap
                // here.
                t.fix_main_size += margins + item_gap;
            }
            else {
                int32_t s = main_size(item, f.row) + margins;
                // The first item is taken even when it is larger than max_main, so a track is not
                // left empty for it. The gap behind an item does not count against the limit: with
                // max_main 100, gap 10 and items of 45, the second makes 55 + 45 = 100 and still
                // fits; the third goes to the next track.
                if(f.wrap && t.item_cnt > 0 && t.fix_main_size + s > max_main) break;
                t.fix_main_size += s + item_gap;
            }
            int32_t cs = cross_size(item, f.row) + margin_cross_start(item, f.row) + margin_cross_end(item, f.row);
            t.cross_size = LV_MAX(t.cross_size, cs);
            t.item_cnt++;
        }
        id = next_id(id, f.rev);
    }
    // Every item added a gap behind it, but the last one has no neighbour there.
    if(t.item_cnt > 0) t.fix_main_size -= item_gap;
    // Grow items fill the track, so it spans the whole container.
    t.main_size = t.grow_cnt ? max_main : t.fix_main_size;
    return id;
}

// Turns a placement into an offset, added to start_pos, and an extra gap; it serves the items in a
// track as well as the tracks in the container. For 3 items with 30 pixels free, SPACE_BETWEEN
// gives gap 15, SPACE_AROUND gap 10 and offset 5, SPACE_EVENLY 7 for both. Content larger than
// max_size makes the offset of CENTER and END negative.
void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, uint32_t item_cnt, int32_t * start_pos,
                   int32_t * gap) {
    // One item has nothing to be spread from, so it is centered. This also keeps SPACE_BETWEEN
    // from dividing by item_cnt - 1 = 0.
    if(item_cnt <= 1) {
        switch(place) {
            case LV_FLEX_ALIGN_SPACE_BETWEEN:
            case LV_FLEX_ALIGN_SPACE_AROUND:
            case LV_FLEX_ALIGN_SPACE_EVENLY: place = LV_FLEX_ALIGN_CENTER; break;
            default: break;
        }
    }
    *gap = 0;
    switch(place) {
        case LV_FLEX_ALIGN_CENTER: *start_pos += (max_size - content_size) / 2; break;
        case LV_FLEX_ALIGN_END: *start_pos += max_size - content_size; break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN: *gap = (max_size - content_size) / (int32_t)(item_cnt - 1); break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap = (max_size - content_size) / (int32_t)item_cnt;
            *start_pos += *gap / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = (max_size - content_size) / (int32_t)(item_cnt + 1);
            *start_pos += *gap;
            break;
        default: break;
    }
}

// Marks the main axis as sized by the layout, even when the size stays the same. If the item is
// itself a flex container, lv_flex_update reads these marks and does not treat that axis as
// content-sized.
void set_main_size(lv_obj_t * item, bool row, int32_t s) {
    if(row) {
        item->w_layout = 1;
        item->h_layout = 0;
    }
    else {
        item->h_layout = 1;
        item->w_layout = 0;
    }
    // The share is negative when the fixed items alone exceed the track.
    if(s < 0) s = 0;
    if(s == main_size(item, row)) return;
    // Invalidated before and after the change, so that both the old and the new area are redrawn.
    lv_obj_invalidate(item);
    lv_area_t old = item->coords;
    // x2 and y2 are inclusive, hence the -1; size 0 puts x2 one before x1.
    if(row) item->coords.x2 = item->coords.x1 + s - 1;
    else item->coords.y2 = item->coords.y1 + s - 1;
    lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old);
    lv_obj_send_event(item->parent, LV_EVENT_CHILD_CHANGED, item);
    lv_obj_invalidate(item);
}

// Sizes the grow items of one track and moves its items into place. first_id and end_id
// (exclusive) must be the range that t was measured for; abs_x and abs_y are the track's start
// corner in the coordinate system of coords.
void children_repos(lv_obj_t * cont, const Flow & f, int32_t first_id, int32_t end_id, int32_t abs_x, int32_t abs_y,
                    int32_t max_main, int32_t item_gap, const Track & t) {
    int32_t grow_space = t.main_size - t.fix_main_size;
    int32_t grow_acc = 0;  // grow values of the items placed so far
    int32_t grow_given = 0;
    int32_t main_pos = 0;
    int32_t place_gap = 0;
    // With grow items t.main_size equals max_main, so no space is left over and the main placement
    // has no effect.
    place_content(f.main_place, max_main, t.main_size, t.item_cnt, &main_pos, &place_gap);
    int32_t cnt = (int32_t)lv_obj_get_child_count(cont);
    int32_t parent_main = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    for(int32_t id = first_id; id != end_id && id >= 0 && id < cnt; id = next_id(id, f.rev)) {
        lv_obj_t * item = cont->spec_attr->children[id];
        if(skipped(item)) continue;
        uint8_t grow = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
        if(grow && t.grow_sum) {
            // Shares by the running sum, so that they add up to the free space exactly.
            grow_acc += grow;
            // For 100 pixels and three items of grow 1, upto runs 33, 66, 100 and the shares are
            // 33, 33 and 34. The product is 64-bit because space times grow sum may exceed 32
            // bits.
            int32_t upto = (int32_t)(((int64_t)grow_space * grow_acc) / (int32_t)t.grow_sum);
            int32_t s = upto - grow_given;
            grow_given = upto;
            int32_t min_s = f.row ? lv_obj_get_style_min_width(item, LV_PART_MAIN) : lv_obj_get_style_min_height(item, LV_PART_MAIN);
            int32_t max_s = f.row ? lv_obj_get_style_max_width(item, LV_PART_MAIN) : lv_obj_get_style_max_height(item, LV_PART_MAIN);
            // The clamp does not change grow_given, so the other items keep the shares computed
            // from the full free space.
            s = f.row ? lv_clamp_width(s, min_s, max_s, parent_main) : lv_clamp_height(s, min_s, max_s, parent_main);
            set_main_size(item, f.row, s);
        }
        else {
            // Drops the marks that set_main_size left if the item had a grow value before.
            item->w_layout = 0;
            item->h_layout = 0;
        }
        int32_t mcs = margin_cross_start(item, f.row);
        int32_t item_cross = cross_size(item, f.row) + mcs + margin_cross_end(item, f.row);
        int32_t cross_pos = 0;
        switch(f.cross_place) {
            // The track size is rounded up to even before halving: track 21 and item 10 give (22 -
            // 10) / 2 = 6.
            case LV_FLEX_ALIGN_CENTER: cross_pos = (((t.cross_size + 1) & ~1) - item_cross) / 2; break;
            case LV_FLEX_ALIGN_END: cross_pos = t.cross_size - item_cross; break;
            default: break;
        }
        // item_cross includes both margins, so up to here cross_pos is the start of the slot; the
        // item begins behind its start margin.
        cross_pos += mcs;
        int32_t mms = margin_main_start(item, f.row);
        // Read after the grow step, because percent translations refer to the item's final size.
        int32_t w = lv_obj_get_width(item);
        int32_t h = lv_obj_get_height(item);
        int32_t tr_x = lv_obj_get_style_translate_x(item, LV_PART_MAIN);
        int32_t tr_y = lv_obj_get_style_translate_y(item, LV_PART_MAIN);
        if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
        if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
        // The distance from the present position to the target, so an item already in place is
        // neither moved nor redrawn. The translation enters only here, not main_pos, and so does
        // not shift the items that follow.
        int32_t dx = abs_x - item->coords.x1 + tr_x + (f.row ? main_pos + mms : cross_pos);
        int32_t dy = abs_y - item->coords.y1 + tr_y + (f.row ? cross_pos : main_pos + mms);
        if(dx || dy) {
            lv_obj_invalidate(item);
            lv_area_move(&item->coords, dx, dy);
            // Children hold coordinates in the same system as the item, so they must move by the
            // same distance.
            lv_obj_move_children_by(item, dx, dy, false);
            lv_obj_invalidate(item);
        }
        main_pos += main_size(item, f.row) + mms + margin_main_end(item, f.row) + item_gap + place_gap;
    }
}

}  // namespace

extern "C" {

// Also selects the flex layout, so no separate call is needed to turn it on; lv_obj_set_flex_align
// does the same.
void lv_obj_set_flex_flow(lv_obj_t * obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t * obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t * obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The grow value is set on the item but changes the sizes within its parent's track, so it is
    // the parent that must be laid out again.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

// Lays out the children of cont. Unless the tracks are placed at the start, a first pass only
// measures them to find their offset and gap; the second pass measures each track again and places
// it.
void lv_flex_update(lv_obj_t * cont, void *) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    Flow f;
    f.row = (flow & LV_FLEX_COLUMN) == 0;
    f.wrap = (flow & LV_FLEX_WRAP) != 0;
    f.rev = (flow & LV_FLEX_REVERSE) != 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);

    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    // An axis that an outer flex layout has sized counts as fixed here, even though its style
    // still asks for the content size.
    bool main_content = f.row ? (w_set == LV_SIZE_CONTENT && !cont->w_layout) : (h_set == LV_SIZE_CONTENT && !cont->h_layout);
    bool cross_content = f.row ? (h_set == LV_SIZE_CONTENT && !cont->h_layout) : (w_set == LV_SIZE_CONTENT && !cont->w_layout);
    // A content-sized container has no free space: placements act as start,
    // and a flow cannot wrap at a size that depends on it.
    if(main_content) {
        f.main_place = LV_FLEX_ALIGN_START;
        f.wrap = false;
    }
    if(cross_content) f.track_place = LV_FLEX_ALIGN_START;

    int32_t track_gap = f.row ? lv_obj_get_style_pad_row(cont, LV_PART_MAIN) : lv_obj_get_style_pad_column(cont, LV_PART_MAIN);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t max_main = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    // The corner where the content starts; subtracting the scroll position makes the items follow
    // scrolling.
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, LV_PART_MAIN) - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, LV_PART_MAIN) - lv_obj_get_scroll_x(cont);
    // Tracks advance along the cross axis: y for rows, x for columns. The pointer lets the code
    // below move the right one without asking again.
    int32_t * cross_pos = f.row ? &abs_y : &abs_x;
    int32_t cnt = (int32_t)lv_obj_get_child_count(cont);
    int32_t first = f.rev ? cnt - 1 : 0;

    int32_t gap = 0;
    if(f.track_place != LV_FLEX_ALIGN_START) {
        int32_t total = 0;
        uint32_t track_cnt = 0;
        Track t;
        for(int32_t id = first; id >= 0 && id < cnt;) {
            int32_t next = find_track_end(cont, f, id, max_main, item_gap, t);
            total += t.cross_size + track_gap;
            track_cnt++;
            // Without progress the loop would repeat the same track for ever.
            if(next == id) break;
            id = next;
        }
        // Each track added a gap, but none follows the last one.
        if(track_cnt) total -= track_gap;
        int32_t max_cross = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(f.track_place, max_cross, total, track_cnt, cross_pos, &gap);
    }

    for(int32_t id = first; id >= 0 && id < cnt;) {
        Track t;
        int32_t next = find_track_end(cont, f, id, max_main, item_gap, t);
        children_repos(cont, f, id, next, abs_x, abs_y, max_main, item_gap, t);
        *cross_pos += t.cross_size + gap + track_gap;
        if(next == id) break;
        id = next;
    }

    // Comes after the placing, since a content size depends on where the children ended up.
    if(w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) lv_obj_refr_size(cont);
    lv_obj_send_event(cont, LV_EVENT_LAYOUT_CHANGED, nullptr);
}

}  // extern "C"
