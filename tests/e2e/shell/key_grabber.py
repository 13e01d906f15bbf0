"""Another X client that holds key combinations on the root window, as a desktop's own shortcuts
would: while it runs, grabs of the same combinations by other clients are refused."""
import ctypes

LOCK, NUM_LOCK = 2, 16


class KeyGrabber:
    """Grabs each (keysym, modifier mask) with the lock-key variants until closed."""

    def __init__(self, combinations):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [
            ctypes.c_void_p,
            ctypes.c_int,
            ctypes.c_uint,
            ctypes.c_ulong,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
        ]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("the grabbing client could not open the display")
        root = self.x.XDefaultRootWindow(self.display)
        for keysym, modifiers in combinations:
            code = self.x.XKeysymToKeycode(self.display, keysym)
            for extra in (0, LOCK, NUM_LOCK, LOCK | NUM_LOCK):
                self.x.XGrabKey(self.display, code, modifiers | extra, root, 1, 1, 1)
        self.x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)
