/* Symbols are code points of a symbol font; none is built in, so these
 * only name the code points (a font that has them shows them). */
#ifndef LV_SYMBOL_DEF_H
#define LV_SYMBOL_DEF_H

#define LV_SYMBOL_OK "\xEF\x80\x8C"
#define LV_SYMBOL_CLOSE "\xEF\x80\x8D"
#define LV_SYMBOL_WARNING "\xEF\x81\xB1"
#define LV_SYMBOL_LEFT "\xEF\x81\x93"
#define LV_SYMBOL_RIGHT "\xEF\x81\x94"
#define LV_SYMBOL_UP "\xEF\x81\xB7"
#define LV_SYMBOL_DOWN "\xEF\x81\xB8"
#define LV_SYMBOL_DUMMY "\xEF\xA3\xBF"

#endif
