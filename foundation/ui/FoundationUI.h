#pragma once
// What the foundation's window layer installs at start-up, on the UI thread:
// the prompts the headless layers reach through IUserPrompts (the program's
// message box, the password dialog, the busy cursor).
void InstallFoundationUI();
