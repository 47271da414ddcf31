/*
 * Holds the process's one HkSession, made with defaults on first use and shared by reference.
 */
#include "platform/kernel/session.h"

HkSession& hkSession() {
  static HkSession s;
  return s;
}
