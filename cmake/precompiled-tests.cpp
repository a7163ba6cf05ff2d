// Only carries the test programs' precompiled header (cmake/KestravaBuildSpeed.cmake).
