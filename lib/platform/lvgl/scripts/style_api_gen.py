#!/usr/bin/env python3
"""Writes the style property table and its setters and getters:
src/misc/lv_style_gen.h, src/misc/lv_style_gen.cc and src/core/lv_obj_style_gen.h.
Run from anywhere after changing PROPS; the outputs are committed."""
import os

# name, C type, value field, default, flags
I, E, L, P = 'INHERITABLE', 'EXT_DRAW_UPDATE', 'LAYOUT_UPDATE', 'PARENT_LAYOUT_UPDATE'
PROPS = [
    ('width', 'int32_t', 'num', '0', [L, P]),
    ('min_width', 'int32_t', 'num', '0', [L, P]),
    ('max_width', 'int32_t', 'num', 'LV_COORD_MAX', [L, P]),
    ('height', 'int32_t', 'num', '0', [L, P]),
    ('min_height', 'int32_t', 'num', '0', [L, P]),
    ('max_height', 'int32_t', 'num', 'LV_COORD_MAX', [L, P]),
    ('length', 'int32_t', 'num', '0', []),
    ('x', 'int32_t', 'num', '0', [L, P]),
    ('y', 'int32_t', 'num', '0', [L, P]),
    ('align', 'lv_align_t', 'num', 'LV_ALIGN_DEFAULT', [L, P]),
    ('transform_width', 'int32_t', 'num', '0', [E]),
    ('transform_height', 'int32_t', 'num', '0', [E]),
    ('translate_x', 'int32_t', 'num', '0', [L, P]),
    ('translate_y', 'int32_t', 'num', '0', [L, P]),
    ('pad_top', 'int32_t', 'num', '0', [E, L]),
    ('pad_bottom', 'int32_t', 'num', '0', [E, L]),
    ('pad_left', 'int32_t', 'num', '0', [E, L]),
    ('pad_right', 'int32_t', 'num', '0', [E, L]),
    ('pad_row', 'int32_t', 'num', '0', [E, L]),
    ('pad_column', 'int32_t', 'num', '0', [E, L]),
    ('margin_top', 'int32_t', 'num', '0', [L, P]),
    ('margin_bottom', 'int32_t', 'num', '0', [L, P]),
    ('margin_left', 'int32_t', 'num', '0', [L, P]),
    ('margin_right', 'int32_t', 'num', '0', [L, P]),
    ('radius', 'int32_t', 'num', '0', []),
    ('bg_color', 'lv_color_t', 'color', 'WHITE', []),
    ('bg_opa', 'lv_opa_t', 'num', 'LV_OPA_TRANSP', []),
    ('bg_grad_color', 'lv_color_t', 'color', 'BLACK', []),
    ('bg_grad_dir', 'lv_grad_dir_t', 'num', 'LV_GRAD_DIR_NONE', []),
    ('bg_main_stop', 'int32_t', 'num', '0', []),
    ('bg_grad_stop', 'int32_t', 'num', '255', []),
    ('bg_main_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', []),
    ('bg_grad_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', []),
    ('bg_grad', 'const lv_grad_dsc_t *', 'ptr', 'NULL', []),
    ('border_color', 'lv_color_t', 'color', 'BLACK', []),
    ('border_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', []),
    ('border_width', 'int32_t', 'num', '0', [L]),
    ('border_side', 'lv_border_side_t', 'num', 'LV_BORDER_SIDE_FULL', []),
    ('border_post', 'bool', 'num', '0', []),
    ('outline_width', 'int32_t', 'num', '0', [E]),
    ('outline_color', 'lv_color_t', 'color', 'BLACK', []),
    ('outline_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', [E]),
    ('outline_pad', 'int32_t', 'num', '0', [E]),
    ('image_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', []),
    ('image_recolor', 'lv_color_t', 'color', 'BLACK', []),
    ('image_recolor_opa', 'lv_opa_t', 'num', 'LV_OPA_TRANSP', []),
    ('text_color', 'lv_color_t', 'color', 'BLACK', [I]),
    ('text_opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', [I]),
    ('text_font', 'const lv_font_t *', 'ptr', 'FONT', [I, L]),
    ('text_letter_space', 'int32_t', 'num', '0', [I, L]),
    ('text_line_space', 'int32_t', 'num', '0', [I, L]),
    ('text_decor', 'lv_text_decor_t', 'num', 'LV_TEXT_DECOR_NONE', [I]),
    ('text_align', 'lv_text_align_t', 'num', 'LV_TEXT_ALIGN_AUTO', [I, L]),
    ('opa', 'lv_opa_t', 'num', 'LV_OPA_COVER', []),
    ('anim', 'const lv_anim_t *', 'ptr', 'NULL', []),
    ('anim_duration', 'uint32_t', 'num', '0', []),
    ('blend_mode', 'lv_blend_mode_t', 'num', 'LV_BLEND_MODE_NORMAL', []),
    ('layout', 'uint16_t', 'num', '0', [L]),
    ('base_dir', 'lv_base_dir_t', 'num', 'LV_BASE_DIR_LTR', [I, L, P]),
    ('flex_flow', 'lv_flex_flow_t', 'num', 'LV_FLEX_FLOW_ROW', [L]),
    ('flex_main_place', 'lv_flex_align_t', 'num', 'LV_FLEX_ALIGN_START', [L]),
    ('flex_cross_place', 'lv_flex_align_t', 'num', 'LV_FLEX_ALIGN_START', [L]),
    ('flex_track_place', 'lv_flex_align_t', 'num', 'LV_FLEX_ALIGN_START', [L]),
    ('flex_grow', 'uint8_t', 'num', '0', [L, P]),
]

HEAD = '/* Made by scripts/style_api_gen.py from its property table; do not edit. */\n'
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')


def value_expr(ctype, field, name='value'):
    if field == 'color':
        return 'v.color = %s;' % name
    if field == 'ptr':
        return 'v.ptr = %s;' % name
    return 'v.num = (int32_t)%s;' % name


def get_expr(ctype, field):
    if field == 'color':
        return 'v.color'
    if field == 'ptr':
        return '(%s)v.ptr' % ctype
    return '(%s)v.num' % ctype


def main():
    enum = ['    LV_STYLE_PROP_INV = 0,']
    for i, (n, *_rest) in enumerate(PROPS, 1):
        enum.append('    LV_STYLE_%s = %d,' % (n.upper(), i))
    enum.append('    LV_STYLE_LAST_BUILT_IN_PROP = %d,' % len(PROPS))
    enum.append('    LV_STYLE_NUM_BUILT_IN_PROPS = LV_STYLE_LAST_BUILT_IN_PROP + 1,')
    enum.append('    LV_STYLE_PROP_ANY = 0xFF,')

    h = [HEAD, '#ifndef LV_STYLE_GEN_H', '#define LV_STYLE_GEN_H', '',
         '#ifdef __cplusplus', 'extern "C" {', '#endif', '',
         'enum _lv_style_id_t {'] + enum + ['};', '']
    for n, ctype, field, _d, _f in PROPS:
        h.append('static inline void lv_style_set_%s(lv_style_t * style, %s value)' % (n, ctype))
        h.append('{')
        h.append('    lv_style_value_t v = {0};')
        h.append('    ' + value_expr(ctype, field))
        h.append('    lv_style_set_prop(style, LV_STYLE_%s, v);' % n.upper())
        h.append('}')
    h += ['', '#ifdef __cplusplus', '}', '#endif', '', '#endif', '']
    open(os.path.join(root, 'misc', 'lv_style_gen.h'), 'w').write('\n'.join(h))

    c = [HEAD, '#include "lv_style.h"', '', '#include "../font/lv_font.h"', '',
         'extern "C" {', '',
         'const uint8_t lv_style_builtin_prop_flag_lookup_table[LV_STYLE_NUM_BUILT_IN_PROPS] = {',
         '    0,']
    for n, _t, _fi, _d, flags in PROPS:
        f = ' | '.join('LV_STYLE_PROP_FLAG_' + x for x in flags) or 'LV_STYLE_PROP_FLAG_NONE'
        c.append('    %s, /* %s */' % (f, n))
    c += ['};', '',
          '// The value of a property that no style sets, by property id.',
          'const lv_style_value_t lv_style_builtin_prop_defaults[LV_STYLE_NUM_BUILT_IN_PROPS] = {',
          '    {.num = 0},']
    for n, ctype, field, d, _f in PROPS:
        if d == 'WHITE':
            v = '{.color = {0xFF, 0xFF, 0xFF}}'
        elif d == 'BLACK':
            v = '{.color = {0, 0, 0}}'
        elif d == 'FONT':
            v = '{.ptr = LV_FONT_DEFAULT}'
        elif d == 'NULL':
            v = '{.ptr = NULL}'
        else:
            v = '{.num = %s}' % d
        c.append('    %s, /* %s */' % (v, n))
    c += ['};', '', 'lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)', '{',
          '    if(prop < LV_STYLE_NUM_BUILT_IN_PROPS) return lv_style_builtin_prop_defaults[prop];',
          '    lv_style_value_t v = {0};', '    return v;', '}', '', '}  // extern "C"', '']
    open(os.path.join(root, 'misc', 'lv_style_gen.cc'), 'w').write('\n'.join(c))

    o = [HEAD, '#ifndef LV_OBJ_STYLE_GEN_H', '#define LV_OBJ_STYLE_GEN_H', '',
         '#ifdef __cplusplus', 'extern "C" {', '#endif', '']
    for n, ctype, field, _d, _f in PROPS:
        o.append('static inline %s lv_obj_get_style_%s(const lv_obj_t * obj, lv_part_t part)' % (ctype, n))
        o.append('{')
        o.append('    lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_%s);' % n.upper())
        o.append('    return %s;' % get_expr(ctype, field))
        o.append('}')
    o.append('')
    for n, ctype, field, _d, _f in PROPS:
        o.append('static inline void lv_obj_set_style_%s(lv_obj_t * obj, %s value, lv_style_selector_t selector)'
                 % (n, ctype))
        o.append('{')
        o.append('    lv_style_value_t v = {0};')
        o.append('    ' + value_expr(ctype, field))
        o.append('    lv_obj_set_local_style_prop(obj, LV_STYLE_%s, v, selector);' % n.upper())
        o.append('}')
    o += ['', '#ifdef __cplusplus', '}', '#endif', '', '#endif', '']
    open(os.path.join(root, 'core', 'lv_obj_style_gen.h'), 'w').write('\n'.join(o))


main()
