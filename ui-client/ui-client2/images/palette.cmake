# The colours every family draws with, named once so that the families
# stay one set: the client's blue with its lighter and darker states, the
# greys of its texts and borders, the three status colours, and the greys
# of the black-and-white tray icons.
set(BLUE "#1687D9")
set(BLUE_LIGHT "#3DA3EE")
set(BLUE_DARK "#0E6DB8")
set(BLUE_PALE "#E6F5FF")
set(BLUE_MIST "#F5FAFF")
set(GREEN "#1CA600")
set(RED "#FA4B4B")
set(RED_DARK "#D93636")
set(ORANGE "#FF7F00")
set(INK "#505A64")
set(GREY "#96A0AA")
set(GREY_LIGHT "#C0CCD2")
set(EDGE "#C8D2DC")
set(EDGE_DARK "#B4BEC8")
set(FACE_DISABLED "#F6F8FA")
set(WHITE "#FFFFFF")
set(BW_DARK "#3C3C3C")
set(BW_MID "#8A8A8A")
set(BW_LIGHT "#B4B4B4")
