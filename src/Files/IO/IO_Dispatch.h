// Keyboard and mouse events: once per game step, after the alarms and
// before the Step events, the step state becomes object events. Keyboard
// events (5 held, 9 press, 10 release, per key code 8-255 and the any/none
// subtypes 1 and 0) go to every instance of the objects that have them;
// mouse events (type 6) go to the instances under the mouse (buttons held,
// pressed, released, none held, enter, leave) or to every instance (a
// button pressed or released, the global buttons, the wheel). Only mouse
// device 0 and buttons 1-3 make events. Each pass leaves out destroyed and
// deactivated instances and those made during the pass. Main thread only.
#pragma once

// Mouse event subtypes (event type 6).
constexpr int MOUSE_EVENT_NO_BUTTON = 3;
constexpr int MOUSE_EVENT_ENTER = 10;
constexpr int MOUSE_EVENT_LEAVE = 11;
constexpr int MOUSE_EVENT_ANY_PRESSED = 12;
constexpr int MOUSE_EVENT_ANY_RELEASED = 13;
constexpr int MOUSE_EVENT_WHEEL_UP = 60;
constexpr int MOUSE_EVENT_WHEEL_DOWN = 61;

// The keyboard stage: per key code 8-255 in ascending order the held event
// (5, key) for a key down or pressed, then the press event (9, key) for a
// key pressed, then the release event (10, key) for a key released; then
// (5, 1 or 0), (9, 1 or 0) and (10, 1 or 0) by whether anything of that
// kind happened.
void HandleKeyboard();
// The mouse stage: held, pressed and released buttons (the held events
// first in games of the older header version, after the pressed ones in
// version-2 games), mouse enter and leave, then the wheel.
void HandleMouse();
