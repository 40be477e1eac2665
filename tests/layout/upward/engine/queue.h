// The engine itself.
