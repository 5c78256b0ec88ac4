// Stands in for a framework module source; the project is only configured, never built with it.
