// POSIX service layer: filled in by the platform work.
