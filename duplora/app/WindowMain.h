#pragma once

// The window start: the log, the application object and the window system's
// loop; it ends the process with the loop's status. Tests run it in a child
// process whose drives they wrap.
int windowMain();
