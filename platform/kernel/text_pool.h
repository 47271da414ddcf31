// The task's text pool (component 199) and the substring service (289).
#pragma once

struct HkTextPool;

// Registers the text pool's and the substring service's entries.
void hkTextPoolInstall();
// Frees a text pool (the step's end).
void hkTextPoolDelete(HkTextPool* pool);
