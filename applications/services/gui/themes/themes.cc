// Both themes are a table of styles and a table of rows: which styles (and
// in which state or part) an object of exactly that class gets. Classes are
// matched by their class name, so that the theme styles view classes of any
// module without linking them; the toolkit's own base object and bar by
// their class records.
#include "themes.h"

#include "../modules/widget.h"

#include <font_registry/font_registry.h>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>

#include <cstring>

#define FONT_PATH(name) "/ext/apps_assets/shared/fonts/" name ".font"

namespace {

// Indexes into ThemeRecord::styles. Both themes share the ids but fill them differently, and an id
// that a theme leaves unfilled is an initialised, empty style: a row may name it without effect,
// as back_rows does with SubmenuItem. Screen is 0, which matters for the rows: a Use left out of
// an initializer would mean Screen, not None.
enum StyleId : uint8_t {
    Screen,
    Normal,
    Focused,
    Disabled,
    Inverted,
    Transparent,
    TransparentAll,
    Scrollbar,
    Menu,
    MenuItem,
    MenuIcon,
    MenuIconAnimated,
    MenuSublabel,
    MenuArrow,
    Submenu,
    SubmenuItem,
    SubmenuCursor,
    VarItem,
    VarItemEditor,
    Dialog,
    DialogText,
    DialogTextMain,
    DialogTextSub,
    DialogOption,
    DialogCursor,
    MarginRight,
    TitleCard,
    TitleCardLabel,
    TitleCardContainer,
    QrCodeCard,
    ProgressBar,
    ProgressBarFill,
    // Sizes the style array, so new ids go above it. None lies outside the array and must be
    // tested for before indexing.
    StyleCount,
    None = 0xFF,
};

// theme has to stay the first member: LVGL hands the callbacks an lv_theme_t pointer, and
// apply_back and apply_front cast it back to the whole record. LVGL objects keep pointers to the
// styles, not copies, so the record must live as long as the objects styled from it.
struct ThemeRecord {
    lv_theme_t theme;
    FontRegistry* font_registry;
    lv_style_t styles[StyleCount];
};

struct Use {
    StyleId style;
    lv_style_selector_t selector;
};

// "snap" rows also make vertical scrolling snap to the centre.
struct Row {
    // Used when lvgl_class is null; exactly one of the two identifies a row.
    const char* class_name;
    const lv_obj_class_t* lvgl_class;
    bool snap;
    // Applied in order, up to the first None or all four. For the same part and state LVGL takes a
    // property from the style added last, while a focused, edited or disabled style beats the
    // default state whatever the order. In back_rows, dialog-text gets Normal, Focused and
    // DialogTextMain, all in the default state: the text is white from Focused and uses the font
    // of DialogTextMain.
    Use uses[4];
};

constexpr lv_style_selector_t F = LV_STATE_FOCUSED;
constexpr lv_style_selector_t E = LV_STATE_EDITED;
constexpr lv_style_selector_t D = LV_STATE_DISABLED;


// Both themes style these classes with the same styles of their own.
const Row common_rows[] = {
    {nullptr, &lv_obj_class, false, {{Normal, 0}, {None, 0}}},
    {nullptr, &lv_bar_class, false, {{Normal, 0}, {Focused, LV_PART_INDICATOR}, {None, 0}}},
    {"widget", nullptr, false, {{Normal, 0}, {None, 0}}},
    {"widget-label", nullptr, false, {{Focused, 0}, {None, 0}}},
    {"widget-progress-bar", nullptr, false, {{ProgressBar, 0}, {None, 0}}},
    {"widget-progress-bar-fill", nullptr, false, {{ProgressBarFill, 0}, {None, 0}}},
};

// Searched after common_rows, so a class listed there would not be looked up here. Selection is
// shown by Inverted: menu-sublabel and menu-arrow are transparent by default and appear on focus
// because Inverted sets both opacities again. For menu-icon, the focused state takes the black
// recolour from Inverted while the recolour opacity still comes from MenuIcon, as Inverted does
// not set it. dialog-cursor has zero width until DialogCursor gives it its content width on focus.
const Row back_rows[] = {
    {"title-card-label", nullptr, false, {{TitleCardLabel, 0}, {None, 0}}},
    {"title-card-container", nullptr, false, {{TitleCardContainer, 0}, {None, 0}}},
    {"widget-qr_code", nullptr, false, {{QrCodeCard, 0}, {None, 0}}},
    {"widget-menu", nullptr, false, {{Menu, 0}, {None, 0}}},
    {"menu-item", nullptr, false, {{Normal, 0}, {Inverted, F}, {MenuItem, 0}, {None, 0}}},
    {"menu-icon", nullptr, false, {{MenuIcon, 0}, {Inverted, F}, {None, 0}}},
    {"menu-sublabel", nullptr, false, {{Transparent, 0}, {Inverted, F}, {None, 0}}},
    {"menu-arrow", nullptr, false, {{MenuArrow, 0}, {Transparent, 0}, {Inverted, F}, {None, 0}}},
    {"widget-submenu", nullptr, false, {{Menu, 0}, {None, 0}}},
    {"submenu-item", nullptr, false, {{Normal, 0}, {Inverted, F}, {SubmenuItem, 0}, {None, 0}}},
    {"submenu-cursor", nullptr, false, {{SubmenuCursor, 0}, {None, 0}}},
    {"widget-var-item-list", nullptr, false, {{Menu, 0}, {None, 0}}},
    {"var-item", nullptr, false, {{Normal, 0}, {Inverted, F}, {VarItem, 0}, {None, 0}}},
    {"var-item-editor", nullptr, false, {{VarItem, 0}, {VarItemEditor, 0}, {Inverted, E}, {None, 0}}},
    {"var-item-cursor", nullptr, false, {{SubmenuCursor, 0}, {None, 0}}},
    {"var-item-arrow", nullptr, false, {{Normal, D}, {MenuArrow, 0}, {MenuArrow, D}, {None, 0}}},
    {"widget-dialog", nullptr, false, {{Dialog, 0}, {None, 0}}},
    {"dialog-text", nullptr, false, {{Normal, 0}, {Focused, 0}, {DialogTextMain, 0}, {None, 0}}},
    {"dialog-text-sub", nullptr, false, {{Normal, 0}, {DialogTextSub, 0}, {None, 0}}},
    {"dialog-option", nullptr, false, {{Normal, 0}, {Inverted, F}, {SubmenuItem, 0}, {DialogOption, 0}}},
    {"dialog-cursor", nullptr, false, {{SubmenuCursor, 0}, {Inverted, F}, {DialogCursor, F}, {None, 0}}},
};

// Focus is marked by white text here instead of a filled background. Transparent in the default
// state hides a text until Focused restores its opacity. Icons need an opacity of their own:
// menu-icon regains image opacity from MenuIcon, and menu-icon-animated, hidden as a whole object
// by TransparentAll, regains it from MenuIconAnimated. Rows holding just None, such as
// widget-menu, are there for the snap flag; without them find_row would return null and no
// snapping would be set.
const Row front_rows[] = {
    {"widget-anim-title-card", nullptr, false, {{TitleCard, 0}, {None, 0}}},
    {"widget-menu", nullptr, true, {{None, 0}}},
    {"menu-item", nullptr, false, {{Normal, 0}, {MenuItem, 0}, {Focused, F}, {None, 0}}},
    {"menu-icon", nullptr, false, {{MenuIcon, F}, {Transparent, 0}, {MarginRight, 0}, {MarginRight, F}}},
    {"menu-icon-animated", nullptr, false,
     {{MenuIconAnimated, F}, {TransparentAll, 0}, {MarginRight, 0}, {MarginRight, F}}},
    {"menu-sublabel", nullptr, false, {{MenuSublabel, 0}, {Transparent, 0}, {Focused, F}, {None, 0}}},
    {"menu-arrow", nullptr, false, {{MenuArrow, 0}, {Transparent, 0}, {Focused, F}, {None, 0}}},
    {"widget-submenu", nullptr, true, {{Normal, 0}, {Submenu, 0}, {None, 0}}},
    {"submenu-item", nullptr, false, {{SubmenuItem, 0}, {Focused, F}, {None, 0}}},
    {"submenu-cursor", nullptr, false, {{Transparent, 0}, {Focused, F}, {SubmenuCursor, 0}, {None, 0}}},
    {"widget-var-item-list", nullptr, true, {{None, 0}}},
    {"var-item", nullptr, false, {{VarItem, 0}, {Normal, 0}, {Focused, F}, {None, 0}}},
    {"var-item-editor", nullptr, false, {{Normal, 0}, {Focused, E}, {VarItemEditor, 0}, {None, 0}}},
    {"var-item-cursor", nullptr, false, {{Transparent, 0}, {Normal, E}, {Focused, F}, {SubmenuCursor, 0}}},
    {"var-item-arrow", nullptr, false, {{Normal, D}, {None, 0}}},
    {"widget-dialog", nullptr, false, {{Normal, 0}, {Dialog, 0}, {None, 0}}},
    {"dialog-text", nullptr, false, {{Focused, 0}, {DialogText, 0}, {None, 0}}},
    {"dialog-text-sub", nullptr, false, {{Normal, 0}, {DialogText, 0}, {None, 0}}},
    {"dialog-option", nullptr, false, {{Normal, 0}, {Focused, F}, {None, 0}}},
    {"dialog-cursor", nullptr, false, {{Transparent, 0}, {Focused, F}, {SubmenuCursor, 0}, {None, 0}}},
};

// The row of exactly obj's class, if the table has one.
template <size_t N>
const Row* find_row(const lv_obj_class_t* c, const Row (&rows)[N]) {
    // The class name may be null in LVGL class records, hence the test before strcmp. Base classes
    // are not tried, so a derived class without a row gets nothing from its base's row.
    for(const Row& row : rows)
        if(row.lvgl_class ? c == row.lvgl_class : (c->name && strcmp(c->name, row.class_name) == 0)) return &row;
    return nullptr;
}

template <size_t N>
void apply_rows(ThemeRecord* t, lv_obj_t* obj, const Row (&rows)[N]) {
    // Comes before the screen check, so a widget used as a screen gets the scrollbar look too.
    // Plain LVGL objects do not get it.
    if(widget_is_widget(obj)) lv_obj_add_style(obj, &t->styles[Scrollbar], LV_PART_SCROLLBAR);
    // An object without a parent is a screen: it gets the background and no row, even if its class
    // has one.
    if(obj->parent == nullptr) {
        lv_obj_add_style(obj, &t->styles[Screen], 0);
        return;
    }
    const Row* row = find_row(obj->class_p, common_rows);
    if(row == nullptr) row = find_row(obj->class_p, rows);
    if(row == nullptr) return;
    for(const Use& u : row->uses) {
        if(u.style == None) break;
        lv_obj_add_style(obj, &t->styles[u.style], u.selector);
    }
    if(row->snap) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
}

void apply_back(lv_theme_t* th, lv_obj_t* obj) { apply_rows(reinterpret_cast<ThemeRecord*>(th), obj, back_rows); }
void apply_front(lv_theme_t* th, lv_obj_t* obj) { apply_rows(reinterpret_cast<ThemeRecord*>(th), obj, front_rows); }

ThemeRecord* theme_alloc(lv_display_t* display, const char* small, const char* normal, const char* large) {
    auto* t = static_cast<ThemeRecord*>(quor_malloc(sizeof(ThemeRecord)));
    t->font_registry = static_cast<FontRegistry*>(quor_record_open(RECORD_FONT_REGISTRY));
    // theme.parent is not set, and LVGL follows it when it applies a theme, so this relies on
    // quor_malloc giving zeroed memory.
    t->theme.disp = display;
    t->theme.font_small = font_registry_load_font(t->font_registry, small);
    t->theme.font_normal = font_registry_load_font(t->font_registry, normal);
    t->theme.font_large = font_registry_load_font(t->font_registry, large);
    // Every style is initialised, including those a theme leaves empty, because rows may still
    // attach them.
    for(lv_style_t& s : t->styles) lv_style_init(&s);
    return t;
}

// Sets the opacity along with the colour, so that a state style built with it can undo
// Transparent, which has a text opacity of zero.
void text(lv_style_t* s, lv_opa_t opa, uint32_t rgb) {
    lv_style_set_text_opa(s, opa);
    lv_style_set_text_color(s, lv_color_hex(rgb));
}

// LVGL backgrounds are transparent by default, so a colour alone would not show.
void background(lv_style_t* s, uint32_t rgb) {
    lv_style_set_bg_opa(s, LV_OPA_COVER);
    lv_style_set_bg_color(s, lv_color_hex(rgb));
}

void flex(lv_style_t* s, lv_flex_flow_t flow) {
    lv_style_set_layout(s, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(s, flow);
}

} // namespace

extern "C" {

lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    ThemeRecord* t = theme_alloc(display, FONT_PATH("lumo_regular_5"), FONT_PATH("lumo_regular_9"),
                                 FONT_PATH("lumo_bold_10"));
    lv_style_t* s = t->styles;
    const lv_font_t* normal = t->theme.font_normal;
    // The theme structure has three font slots; these two further sizes go directly into the
    // styles that need them.
    const lv_font_t* regular_7 = font_registry_load_font(t->font_registry, FONT_PATH("lumo_regular_7"));
    const lv_font_t* regular_14 = font_registry_load_font(t->font_registry, FONT_PATH("lumo_regular_14"));

    background(&s[Screen], 0x000000);
    text(&s[Normal], LV_OPA_COVER, 0xAAAAAA);
    lv_style_set_text_font(&s[Normal], normal);
    text(&s[Focused], LV_OPA_COVER, 0xFFFFFF);
    text(&s[Disabled], LV_OPA_COVER, 0x444444);
    background(&s[Inverted], 0xFFFFFF);
    text(&s[Inverted], LV_OPA_COVER, 0x000000);
    lv_style_set_image_recolor(&s[Inverted], lv_color_black());
    lv_style_set_bg_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_text_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_width(&s[Scrollbar], 1);
    lv_style_set_pad_right(&s[Scrollbar], 1);
    lv_style_set_length(&s[Scrollbar], 5);
    background(&s[Scrollbar], 0xFFFFFF);
    lv_style_set_outline_opa(&s[Scrollbar], LV_OPA_COVER);
    lv_style_set_outline_color(&s[Scrollbar], lv_color_hex(0x444444));
    lv_style_set_pad_left(&s[Menu], 2);
    lv_style_set_pad_top(&s[Menu], 2);
    lv_style_set_pad_row(&s[Menu], 2);
    lv_style_set_pad_right(&s[Menu], 6);
    lv_style_set_pad_hor(&s[MenuItem], 3);
    lv_style_set_pad_top(&s[MenuItem], 2);
    lv_style_set_pad_bottom(&s[MenuItem], 1);
    lv_style_set_radius(&s[MenuItem], 4);
    lv_style_set_flex_cross_place(&s[MenuItem], LV_FLEX_ALIGN_CENTER);
    lv_style_set_margin_right(&s[MenuIcon], 6);
    lv_style_set_image_recolor(&s[MenuIcon], lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s[MenuIcon], LV_OPA_COVER);
    lv_style_set_pad_left(&s[MenuArrow], 1);
    lv_style_set_text_font(&s[MenuArrow], normal);
    lv_style_set_width(&s[SubmenuCursor], 0);
    // With zero width and a right margin of -3, the cursor takes no space and draws what follows
    // it 3 pixels closer.
    lv_style_set_margin_right(&s[SubmenuCursor], -3);
    lv_style_set_pad_column(&s[VarItemEditor], 2);
    // Negative margins let the editor's box reach beyond the place its parent's layout gives it: 3
    // pixels at each side, 2 above and 1 below.
    lv_style_set_margin_hor(&s[VarItemEditor], -3);
    lv_style_set_margin_top(&s[VarItemEditor], -2);
    lv_style_set_margin_bottom(&s[VarItemEditor], -1);
    flex(&s[Dialog], LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s[Dialog], LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s[Dialog], 2);
    lv_style_set_pad_top(&s[Dialog], 2);
    lv_style_set_pad_row(&s[Dialog], 2);
    lv_style_set_pad_right(&s[Dialog], 2);
    // Dialog is a column, so the main text grows into the height that the other children leave.
    // DialogTextSub has grow 0 and keeps its own height, at up to 60% of the width.
    lv_style_set_flex_grow(&s[DialogTextMain], 1);
    lv_style_set_text_font(&s[DialogTextMain], regular_7);
    lv_style_set_margin_bottom(&s[DialogTextMain], 2);
    lv_style_set_flex_grow(&s[DialogTextSub], 0);
    lv_style_set_max_width(&s[DialogTextSub], lv_pct(60));
    lv_style_set_text_font(&s[DialogTextSub], regular_7);
    lv_style_set_width(&s[DialogOption], lv_pct(100));
    // Overrides SubmenuCursor, which stays attached in the default state: on focus the cursor
    // opens to its content width and the -3 margin is cancelled.
    lv_style_set_width(&s[DialogCursor], LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s[DialogCursor], 0);
    lv_style_set_pad_left(&s[DialogCursor], 3);
    lv_style_set_text_color(&s[TitleCardLabel], lv_color_white());
    lv_style_set_text_font(&s[TitleCardLabel], regular_14);
    flex(&s[TitleCardContainer], LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&s[TitleCardContainer], LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&s[TitleCardContainer], 6);
    lv_style_set_radius(&s[QrCodeCard], 4);
    lv_style_set_pad_all(&s[QrCodeCard], 4);
    background(&s[QrCodeCard], 0xFFFFFF);
    // 51 of 255 is 20% opacity, so the track is a faint version of its background colour.
    lv_style_set_bg_opa(&s[ProgressBar], 51);
    lv_style_set_radius(&s[ProgressBar], 3);
    background(&s[ProgressBarFill], 0xFFFFFF);
    lv_style_set_radius(&s[ProgressBarFill], 3);

    // Set last, when the styles are complete. The caller still has to give the theme to the
    // display.
    lv_theme_set_apply_cb(&t->theme, apply_back);
    return &t->theme;
}

lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    ThemeRecord* t = theme_alloc(display, FONT_PATH("lumo_regular_5"), FONT_PATH("lumo_regular_5"),
                                 FONT_PATH("lumo_regular_7"));
    lv_style_t* s = t->styles;
    const lv_font_t* normal = t->theme.font_normal;

    background(&s[Screen], 0x000000);
    text(&s[Normal], LV_OPA_COVER, 0x666666);
    lv_style_set_text_font(&s[Normal], normal);
    text(&s[Focused], LV_OPA_COVER, 0xFFFFFF);
    lv_style_set_text_opa(&s[Disabled], 127);
    lv_style_set_image_opa(&s[Disabled], 127);
    lv_style_set_bg_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_text_opa(&s[Transparent], LV_OPA_TRANSP);
    lv_style_set_image_opa(&s[Transparent], LV_OPA_TRANSP);
    // Fades the whole object, unlike Transparent, which zeroes background, text and image opacity
    // separately.
    lv_style_set_opa(&s[TransparentAll], LV_OPA_TRANSP);
    lv_style_set_width(&s[Scrollbar], 1);
    lv_style_set_length(&s[Scrollbar], 3);
    background(&s[Scrollbar], 0xFFFFFF);
    lv_style_set_outline_color(&s[Scrollbar], lv_color_white());
    lv_style_set_outline_opa(&s[Scrollbar], 51);
    lv_style_set_margin_top(&s[MenuItem], -1);
    lv_style_set_image_opa(&s[MenuIcon], LV_OPA_COVER);
    lv_style_set_opa(&s[MenuIconAnimated], LV_OPA_COVER);
    lv_style_set_max_width(&s[MenuSublabel], 26);
    lv_style_set_pad_hor(&s[MenuArrow], 1);
    lv_style_set_text_font(&s[MenuArrow], normal);
    lv_style_set_pad_row(&s[Submenu], 1);
    lv_style_set_pad_right(&s[Submenu], 2);
    // With Submenu's row gap of 1, a top margin of -2 makes neighbouring items overlap by 1 pixel:
    // 1 - 2 = -1.
    lv_style_set_margin_top(&s[SubmenuItem], -2);
    lv_style_set_pad_hor(&s[SubmenuCursor], 1);
    lv_style_set_text_font(&s[SubmenuCursor], normal);
    flex(&s[Dialog], LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s[Dialog], LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s[Dialog], LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s[Dialog], LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_ver(&s[DialogText], 0);
    lv_style_set_width(&s[DialogText], lv_pct(100));
    lv_style_set_text_line_space(&s[DialogText], -2);
    lv_style_set_max_height(&s[DialogText], lv_pct(100));
    lv_style_set_margin_top(&s[VarItem], -2);
    lv_style_set_text_line_space(&s[VarItem], -2);
    lv_style_set_pad_column(&s[VarItemEditor], 1);
    lv_style_set_pad_bottom(&s[VarItemEditor], 1);
    lv_style_set_pad_right(&s[VarItemEditor], 1);
    lv_style_set_margin_right(&s[MarginRight], 2);
    lv_style_set_pad_column(&s[TitleCard], 2);
    lv_style_set_text_font(&s[TitleCard], t->theme.font_large);
    background(&s[ProgressBar], 0x333333);
    // The fill runs from dark green at the left to a lighter green at the right. Without a
    // gradient direction LVGL would ignore the second colour.
    background(&s[ProgressBarFill], 0x104224);
    lv_style_set_bg_grad_color(&s[ProgressBarFill], lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s[ProgressBarFill], LV_GRAD_DIR_HOR);

    lv_theme_set_apply_cb(&t->theme, apply_front);
    return &t->theme;
}
}
