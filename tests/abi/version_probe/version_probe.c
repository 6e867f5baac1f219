/* A library with nothing in it but a version resource, for reading file versions. */
int version_probe_marker(void) { return 1; }
