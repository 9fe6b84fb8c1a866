// The display_* rows of the graphics family.
#pragma once

// display_get_width to display_get_sleep_margin, draw_enable_drawevent
// among them, in their order.
void Display_RegisterBuiltins();
// draw_enable_swf_aa, draw_set_swf_aa_level, draw_get_swf_aa_level.
void Display_RegisterSwfBuiltins();
