// The shared library's own translation unit; the engine's code comes from its modules.
