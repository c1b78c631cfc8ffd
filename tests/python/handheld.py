"""Driving the handheld as a user does: boot to the main menu, open the app finder, start an app."""

BOOT_TO_MAIN_MENU_MS = 3500  # splash pictures done, the main menu's loop running
KEY_HOLD_MS = 50             # taken by the key scan, short of a repeat
BUTTONS_ABOVE_APP_FINDER = 4


def start_app(board, entry=0):
    """From power-on: the app finder's entry `entry` started (its first screen drawn)."""
    board.run_for(BOOT_TO_MAIN_MENU_MS)
    for _ in range(BUTTONS_ABOVE_APP_FINDER):
        board.tap("down", KEY_HOLD_MS)
    board.tap("ok", KEY_HOLD_MS)
    for _ in range(entry):
        board.tap("down", KEY_HOLD_MS)
    board.tap("ok", KEY_HOLD_MS)
