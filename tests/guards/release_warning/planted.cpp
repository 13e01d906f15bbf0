// Defining PLANT_WARNING adds an unread local, which unused-variable warnings catch.
int planted() {
#ifdef PLANT_WARNING
  int unused = 1;
#endif
  return 0;
}
