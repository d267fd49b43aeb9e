/*
 * Lays out the calculator form as a constant table, one entry per widget, with positions and sizes
 * in twips. A control array such as comNum or comOperate appears as several entries that share a
 * name and differ in index. Forms walk the table to build their widgets and look single entries up
 * by name and index. The rows fall on a grid with tops at 120, 480, 1080 and 1560, then keypad
 * rows from 2160 to 3240 in steps of 360. The digit columns sit at lefts 2040, 2640 and 3240.
 */
#include "pilko/form_controls.h"

#include <cstring>

namespace qz::pilko {
namespace {

// Width of most buttons in twips. At 96 DPI, 615 twips is 41 pixels (615 / 15).
constexpr int k_w = 615;  // command buttons
// Height of most buttons and of the one-row boxes, which is 25 pixels at 96 DPI. comEvaluate uses
// 855 instead, so it spans its own row at 1080 and the row at 1560: 1080 + 855 = 1935 = 1560 +
// 375.
constexpr int k_h = 375;

}  // namespace

// comMore's caption is the one shown at full height (see more_caption).
const Form_Control k_form_controls[] = {
    {"ExprText", -1, Control_Kind::edit, "0", 120, 120, 4935, 250, "请输入表达式",
     Form_Picture::none, Form_Key::none},
    {"comUp", -1, Control_Kind::picture, "", 120, 480, k_w, k_h, "上翻", Form_Picture::up,
     Form_Key::up},
    {"comDown", -1, Control_Kind::picture, "", 720, 480, k_w, k_h, "下翻", Form_Picture::down,
     Form_Key::down},
    {"ResultText", -1, Control_Kind::read_only, "0", 1440, 480, 2895, k_h, "计算结果",
     Form_Picture::none, Form_Key::none},
    {"txtDec", -1, Control_Kind::read_only, "8", 4560, 480, 270, k_h, "小数点位数",
     Form_Picture::none, Form_Key::none},
    {"VSDec", -1, Control_Kind::scroll, "", 4800, 480, 255, k_h, "", Form_Picture::none,
     Form_Key::none},
    {"comCopy", -1, Control_Kind::picture, "", 120, 1080, k_w, k_h, "复制", Form_Picture::copy,
     Form_Key::copy},
    {"comGet", -1, Control_Kind::picture, "", 960, 1080, k_w, k_h, "获取文本",
     Form_Picture::get_text, Form_Key::get_text},
    {"comAdd", -1, Control_Kind::button, "A+B", 1800, 1080, k_w, k_h, "相加", Form_Picture::none,
     Form_Key::add},
    {"comSubtract", -1, Control_Kind::button, "A-B", 2640, 1080, k_w, k_h, "相减",
     Form_Picture::none, Form_Key::subtract},
    {"comMAdd", -1, Control_Kind::button, "连加", 3480, 1080, k_w, k_h, "连加", Form_Picture::none,
     Form_Key::multi_add},
    {"comEvaluate", -1, Control_Kind::button, "=", 4320, 1080, k_w, 855, "结果", Form_Picture::none,
     Form_Key::evaluate},
    {"comMore", -1, Control_Kind::button, "简洁", 120, 1560, k_w, k_h, "界面模式",
     Form_Picture::none, Form_Key::more},
    {"comModify", -1, Control_Kind::picture, "", 960, 1560, k_w, k_h, "修改文本",
     Form_Picture::modify_text, Form_Key::modify_text},
    {"comMultiply", -1, Control_Kind::button, "A*B", 1800, 1560, k_w, k_h, "相乘",
     Form_Picture::none, Form_Key::multiply},
    {"comDivision", -1, Control_Kind::button, "A/B", 2640, 1560, k_w, k_h, "相除",
     Form_Picture::none, Form_Key::division},
    {"comMMultiply", -1, Control_Kind::button, "连乘", 3480, 1560, k_w, k_h, "连乘",
     Form_Picture::none, Form_Key::multi_multiply},
    {"comFunc", 0, Control_Kind::button, "sin", 120, 2160, k_w, k_h, "正弦", Form_Picture::none,
     Form_Key::function},
    {"comFunc", 1, Control_Kind::button, "cos", 120, 2520, k_w, k_h, "余弦", Form_Picture::none,
     Form_Key::function},
    {"comFunc", 2, Control_Kind::button, "tan", 120, 2880, k_w, k_h, "正切", Form_Picture::none,
     Form_Key::function},
    {"comFunc", 3, Control_Kind::button, "sqr", 960, 2520, k_w, k_h, "平方", Form_Picture::none,
     Form_Key::function},
    {"comPower", -1, Control_Kind::button, "X^Y", 960, 2160, k_w, k_h, "乘方", Form_Picture::none,
     Form_Key::power},
    {"comOperate", 0, Control_Kind::button, "+", 4200, 2160, k_w, k_h, "加", Form_Picture::none,
     Form_Key::operate},
    {"comOperate", 1, Control_Kind::button, "-", 4200, 2520, k_w, k_h, "减", Form_Picture::none,
     Form_Key::operate},
    {"comOperate", 2, Control_Kind::button, "*", 4200, 2880, k_w, k_h, "乘", Form_Picture::none,
     Form_Key::operate},
    {"comOperate", 3, Control_Kind::button, "/", 4200, 3240, k_w, k_h, "除", Form_Picture::none,
     Form_Key::operate},
    {"comOperate", 4, Control_Kind::button, "(", 120, 3240, k_w, k_h, "左括号", Form_Picture::none,
     Form_Key::operate},
    {"comOperate", 5, Control_Kind::button, ")", 960, 3240, k_w, k_h, "右括号", Form_Picture::none,
     Form_Key::operate},
    {"comNum", 7, Control_Kind::button, "7", 2040, 2160, k_w, k_h, "7", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 8, Control_Kind::button, "8", 2640, 2160, k_w, k_h, "8", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 9, Control_Kind::button, "9", 3240, 2160, k_w, k_h, "9", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 4, Control_Kind::button, "4", 2040, 2520, k_w, k_h, "4", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 5, Control_Kind::button, "5", 2640, 2520, k_w, k_h, "5", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 6, Control_Kind::button, "6", 3240, 2520, k_w, k_h, "6", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 1, Control_Kind::button, "1", 2040, 2880, k_w, k_h, "1", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 2, Control_Kind::button, "2", 2640, 2880, k_w, k_h, "2", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 3, Control_Kind::button, "3", 3240, 2880, k_w, k_h, "3", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 0, Control_Kind::button, "0", 2040, 3240, k_w, k_h, "0", Form_Picture::none,
     Form_Key::digit},
    {"comNum", 10, Control_Kind::button, ".", 2640, 3240, k_w, k_h, "小数点", Form_Picture::none,
     Form_Key::digit},
    {"comCE", -1, Control_Kind::button, "CE", 3240, 3240, k_w, k_h, "清除", Form_Picture::none,
     Form_Key::clear},
};
// Derived from the array itself, so adding or removing an entry needs no other change. Each index
// of a control array counts as its own entry, so comNum alone gives 11 (0 to 10).
const size_t k_form_control_count = sizeof k_form_controls / sizeof k_form_controls[0];

// A linear search in table order. An index of -1 matches only entries outside a control array, so
// ("comNum") finds nothing while ("comNum", 7) finds the 7 key. Each name and index pair occurs
// once in the table, so at most one entry can match.
const Form_Control* find_form_control(const char* name, int index) {
  for (size_t k = 0; k < k_form_control_count; ++k) {
    const Form_Control& c = k_form_controls[k];
    // Both must match. The name is passed to strcmp, so it must not be null.
    if (std::strcmp(c.name, name) == 0 && c.index == index) return &c;
  }
  return nullptr;
}

}  // namespace qz::pilko
