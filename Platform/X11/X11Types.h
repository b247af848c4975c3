#pragma once

// The few Xlib types our headers name, declared without <X11/Xlib.h>: its macros (None,
// Bool, Status, ...) must not leak into the code that includes us.
struct _XDisplay;
typedef struct _XDisplay Display;
union _XEvent;
typedef union _XEvent XEvent;
typedef unsigned long Window;
typedef unsigned long Atom;
