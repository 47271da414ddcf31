# Reference texts of the DATE, TIME and DATETIME formats (days and seconds
# counted from 1 January 1960), from R's own date and time conversions.
# Run from this directory: Rscript dates.R > dates.txt
invisible(Sys.setlocale("LC_TIME", "C"))
origin <- "1960-01-01"
out <- function(kind, v, w, d, text) cat(kind, sprintf("%.17g", v), w, d, paste0(toupper(text), "\n"), sep = "\t")
days <- c(-21915, -366, -1, 0, 1, 59, 365, 366, 11245, 14610, 21914, 36524)
for (v in days) {
  x <- as.Date(v, origin = origin)
  out("DATE", v, 5, 0, format(x, "%d%b"))
  out("DATE", v, 7, 0, format(x, "%d%b%y"))
  out("DATE", v, 9, 0, format(x, "%d%b%Y"))
  out("DATE", v, 11, 0, format(x, "%d-%b-%Y"))
}
secs <- c(0, 0.5, 59.25, 3600, 45296.75, 86399)
for (v in secs) {
  x <- as.POSIXct(v, origin = origin, tz = "UTC")
  out("TIME", v, 5, 0, format(x, "%H:%M"))
  out("TIME", v, 8, 0, format(x, "%H:%M:%S"))
  out("TIME", v, 11, 2, format(x, "%H:%M:%OS2"))
}
stamps <- c(-86400.5, -1, 0, 1e9, 1262304000.25, 1893456000)
for (v in stamps) {
  x <- as.POSIXct(v, origin = origin, tz = "UTC")
  out("DATETIME", v, 7, 0, format(x, "%d%b%y"))
  out("DATETIME", v, 16, 0, format(x, "%d%b%y:%H:%M:%S"))
  out("DATETIME", v, 18, 0, format(x, "%d%b%Y:%H:%M:%S"))
  out("DATETIME", v, 21, 2, format(x, "%d%b%Y:%H:%M:%OS2"))
}
