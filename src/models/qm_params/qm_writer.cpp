// Writer of the "qmdata" parameter section (stub replaced below).
