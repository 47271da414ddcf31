# The R side of QOR's R session. qor starts R with this script and talks to
# it through two pipes: requests arrive on descriptor 3, answers leave on
# descriptor 4. A request is a 32-bit kind, a 32-bit length (little-endian)
# and that many bytes; an answer is the 16-byte token of its submission,
# then kind, length and that many bytes of UTF-8.
#   requests: 1 = a submission: its token, then the R code
#   answers:  0 = output, 1 = warning, 2 = error (one line each),
#             3 = end of the submission, 4 = ready (token all zero)
# qor takes only answers that carry the token of the submission it waits
# for: whatever else reaches the pipe is refused.
# A submission is parsed whole before anything of it runs; each expression
# is then evaluated in the global environment as R's console does (visible
# values printed, warnings at once), and the first error stops it. The
# texts of warnings and errors that are not UTF-8 have their bytes shown
# as <xx>.
#
# Everything here is built in an environment whose parent is the base
# namespace: the functions of base that the interface calls are found
# there before the global environment, so that no definition of the
# user's (a function named flush, c or tryCatch) can reach the interface.
#
# The exchange functions read and write KRBX files: a 32-byte header
# (1, number of blocks, number of values, 0...), then per block a 32-byte
# block header (kind, text flag, columns, ...), the names, each with a NUL,
# and the values. Kinds: 0 double, 1 integer, 2 logical, 3 character
# (NUL-terminated; a lone 0x1F is a missing value, and a text that begins
# with 0x1F has it doubled), 4 and 6 Date, 5 and 7 POSIXct (double and
# integer storage). A block of one of the numeric kinds may hold a whole
# matrix: k columns, k names, then the values column after column; a plain
# numeric matrix crosses this way, in one piece.

local({
  requests <- file("/dev/fd/3", open = "rb", raw = TRUE)
  answers <- file("/dev/fd/4", open = "wb", raw = TRUE)
  token <- raw(16L)

  send <- function(kind, text = "") {
    bytes <- charToRaw(enc2utf8(text))
    head <- writeBin(c(as.integer(kind), length(bytes)), raw(), size = 4L, endian = "little")
    writeBin(c(token, head, bytes), answers)
    flush(answers)
  }
  # A warning or an error, line by line, its bytes that are not UTF-8 shown
  # as <xx>.
  sendLines <- function(kind, text) {
    text <- enc2utf8(text)
    bad <- !validUTF8(text)
    if (any(bad)) text[bad] <- iconv(text[bad], "UTF-8", "UTF-8", sub = "byte")
    for (line in unlist(strsplit(text, "\n", fixed = TRUE), use.names = FALSE)) send(kind, line)
  }

  conditionLine <- function(cond, word) {
    call <- conditionCall(cond)
    msg <- conditionMessage(cond)
    # A condition raised by the evaluation itself names no call of the user's.
    if (is.null(call) || identical(call[[1L]], quote(eval)))
      paste0(word, ": ", msg)
    else
      paste0(word, " in ", paste(deparse(call, nlines = 1L), collapse = ""), " : ", msg)
  }

  # Evaluates one expression; FALSE after an error.
  evalOne <- function(expr) {
    out <- NULL
    sent <- 0L
    tc <- textConnection("out", "w", local = TRUE)
    sink(tc)
    sink(tc, type = "message")
    flushOutput <- function() {
      lines <- textConnectionValue(tc)
      if (length(lines) > sent) {
        for (line in lines[(sent + 1L):length(lines)]) send(0L, line)
        sent <<- length(lines)
      }
    }
    failed <- NULL
    withCallingHandlers(
      tryCatch({
        v <- withVisible(eval(expr, envir = .GlobalEnv))
        if (v$visible) print(v$value)
      }, error = function(e) failed <<- conditionLine(e, "Error"),
         interrupt = function(i) failed <<- "Error: interrupted"),
      warning = function(w) {
        flushOutput()
        sendLines(1L, conditionLine(w, "Warning"))
        invokeRestart("muffleWarning")
      })
    sink(type = "message")
    sink()
    close(tc)
    lines <- out
    if (length(lines) > sent) for (line in lines[(sent + 1L):length(lines)]) send(0L, line)
    if (!is.null(failed)) {
      sendLines(2L, failed)
      return(FALSE)
    }
    TRUE
  }

  runSubmission <- function(text) {
    exprs <- tryCatch(parse(text = text, keep.source = FALSE, encoding = "UTF-8"),
                      error = function(e) e)
    if (inherits(exprs, "error")) {
      sendLines(2L, paste0("Error: ", conditionMessage(exprs)))
      return(invisible())
    }
    for (e in exprs) if (!evalOne(e)) break
  }

  # ---- KRBX files ----
  # Texts as the file holds them, and back: NA is a lone 0x1F, and a text
  # that begins with 0x1F has it doubled.
  marker <- "\x1f"
  textsIn <- function(s) {
    Encoding(s) <- "UTF-8"
    missing <- s == marker
    escaped <- which(startsWith(s, marker) & !missing)
    s[missing] <- NA_character_
    if (length(escaped) > 0L) s[escaped] <- substring(s[escaped], 2L)
    s
  }
  textsOut <- function(s) {
    missing <- is.na(s)
    escaped <- which(startsWith(s, marker) & !missing)
    if (length(escaped) > 0L) s[escaped] <- paste0(marker, s[escaped])
    s[missing] <- marker
    s
  }

  readKrbx <- function(path) {
    con <- file(path, "rb", raw = TRUE)
    on.exit(close(con))
    h <- readBin(con, "integer", 8L, size = 4L, endian = "little")
    if (length(h) < 8L) stop("the exchange file is cut short")
    nv <- h[2L]
    n <- h[3L]
    cols <- list()
    names <- character()
    for (j in seq_len(nv)) {
      b <- readBin(con, "integer", 8L, size = 4L, endian = "little")
      if (length(b) < 8L) stop("the exchange file is cut short")
      kind <- b[1L]
      k <- max(b[3L], 1L)
      if (k > 1L && kind == 3L) stop("a block of texts holds more than one column")
      nm <- readBin(con, "character", k)
      if (length(nm) < k) stop("the exchange file is cut short")
      Encoding(nm) <- "UTF-8"
      dbl <- function() readBin(con, "double", n * k, size = 8L, endian = "little")
      int <- function() readBin(con, "integer", n * k, size = 4L, endian = "little")
      v <- switch(as.character(kind),
        "0" = dbl(),
        "1" = int(),
        "2" = as.logical(int()),
        "3" = textsIn(readBin(con, "character", n)),
        "4" = structure(dbl(), class = "Date"),
        "5" = .POSIXct(dbl(), tz = "UTC"),
        "6" = structure(int(), class = "Date"),
        "7" = .POSIXct(int(), tz = "UTC"),
        stop("unknown variable kind ", kind))
      if (length(v) != n * k) stop("the exchange file is cut short")
      if (k == 1L) {
        cols[[length(cols) + 1L]] <- v
      } else if (nv == 1L && kind <= 2L) {
        # A file of one plain matrix is that matrix.
        dim(v) <- c(n, k)
        dimnames(v) <- list(NULL, nm)
        return(v)
      } else {
        for (i in seq_len(k)) cols[[length(cols) + 1L]] <- v[(i - 1L) * n + seq_len(n)]
      }
      names <- c(names, nm)
    }
    structure(cols, names = names, row.names = .set_row_names(n), class = "data.frame")
  }

  # Values without a size go as R holds them (4 bytes for integers, 8 for
  # doubles), which writeBin writes in one piece, or in pieces of at most
  # 2^27 values (writeBin takes less than 2^31 bytes a call).
  writeValues <- function(x, con) {
    per <- 134217728
    len <- length(x)
    if (len <= per) return(writeBin(x, con, endian = "little"))
    for (from in seq(1, len, by = per)) writeBin(x[from:min(len, from + per - 1)], con, endian = "little")
  }

  writeKrbx <- function(value, path) {
    # The columns of the value as as.data.frame gives them; those of a plain
    # matrix are taken one at a time, without making the data frame, and a
    # plain numeric matrix goes as one block of all its columns.
    whole <- NA_integer_
    if (is.matrix(value) && !is.object(value)) {
      count <- ncol(value)
      n <- nrow(value)
      nms <- colnames(value)
      if (length(nms) == count) {
        empty <- !nzchar(nms)
        nms[empty] <- paste0("V", seq_len(count))[empty]
      } else {
        nms <- paste0("V", seq_len(count))
      }
      column <- function(j) as.vector(value[, j])
      if (count > 0L && is.double(value)) whole <- 0L
      if (count > 0L && is.integer(value)) whole <- 1L
      if (count > 0L && is.logical(value)) whole <- 2L
    } else {
      if (is.matrix(value) || (is.atomic(value) && !is.null(dim(value))))
        value <- as.data.frame(value, stringsAsFactors = FALSE)
      if (!is.list(value)) {
        value <- list(value)
        names(value) <- "V1"
      }
      if (is.null(names(value))) names(value) <- paste0("V", seq_along(value))
      n <- if (length(value) > 0L) length(value[[1L]]) else 0L
      if (is.data.frame(value)) n <- nrow(value)
      for (x in value) if (length(x) != n) stop("the columns differ in length")
      count <- length(value)
      nms <- names(value)
      column <- function(j) value[[j]]
    }
    con <- file(path, "wb", raw = TRUE)
    on.exit(close(con))
    if (!is.na(whole)) {
      writeBin(c(1L, 1L, n, 0L, 0L, 0L, 0L, 0L), con, size = 4L, endian = "little")
      writeBin(c(whole, 0L, count, 0L, 0L, 0L, 0L, 0L), con, size = 4L, endian = "little")
      nms <- enc2utf8(nms)
      nms[is.na(nms)] <- ""
      writeBin(nms, con)
      if (whole == 0L && length(value) <= 134217728) {
        # The doubles straight from the matrix: writeBin itself takes only
        # a plain vector, which would be a copy.
        .Internal(writeBin(value, con, NA_integer_, FALSE, FALSE))
      } else {
        writeValues(if (whole == 0L) as.vector(value) else as.integer(value), con)
      }
      return(invisible())
    }
    writeBin(c(1L, count, n, 0L, 0L, 0L, 0L, 0L), con, size = 4L, endian = "little")
    for (j in seq_len(count)) {
      x0 <- column(j)
      x <- x0
      kind <- if (inherits(x, "Date")) {
        if (is.integer(x)) 6L else 4L
      } else if (inherits(x, "POSIXct")) {
        if (is.integer(x)) 7L else 5L
      } else if (is.factor(x) || is.character(x)) 3L
      else if (is.logical(x)) 2L
      else if (is.integer(x)) 1L
      else if (is.double(x)) 0L
      else stop("column ", j, " has a type that cannot be exchanged: ", typeof(x))
      chr <- as.integer(kind == 3L)
      writeBin(c(kind, chr, 1L, chr, 0L, 0L, 0L, 0L), con, size = 4L, endian = "little")
      nm <- if (is.na(nms[j])) "" else enc2utf8(nms[j])
      writeBin(nm, con)
      x <- unclass(x)
      if (kind == 3L) {
        writeBin(textsOut(enc2utf8(as.character(if (is.factor(x0)) x0 else x))), con)
      } else if (kind %in% c(1L, 2L, 6L, 7L)) {
        writeValues(as.integer(x), con)
      } else {
        writeValues(as.double(x), con)
      }
    }
    invisible()
  }

  # The file functions spend their time in readBin and writeBin: they run
  # as they are (the JIT off while they run), for the byte compiler would
  # take longer over them, tens of milliseconds at their first call, than
  # it could save.
  exchange <- new.env()
  exchange$.VYXImportDataExchangeFile <- function(path) {
    jit <- compiler::enableJIT(0L)
    on.exit(compiler::enableJIT(jit))
    readKrbx(path)
  }
  exchange$.VYXExportDataExchangeFile <- function(expr, path) {
    # The user's expression: its parse errors name no call of ours.
    code <- tryCatch(parse(text = expr, keep.source = FALSE, encoding = "UTF-8"),
                     error = function(e) stop(conditionMessage(e), call. = FALSE))
    value <- eval(code, envir = .GlobalEnv)
    jit <- compiler::enableJIT(0L)
    on.exit(compiler::enableJIT(jit))
    writeKrbx(value, path)
  }
  # R on Linux knows no code page; the session's is UTF-8's.
  exchange$l10n_info <- function() c(base::l10n_info(), list(codepage = 65001L))
  attach(exchange, name = "vyx:exchange", warn.conflicts = FALSE)
  options(warn = 1)

  # A break that reaches R between two expressions of a submission ends it;
  # one that reaches R while it waits for a request is dropped: R takes it
  # once the read has returned, so a request is read whole with interrupts
  # held back, and the one held back is taken (Sys.sleep) and forgotten.
  # The end of a submission is sent whole too.
  busy <- FALSE
  resetSinks <- function() {
    while (sink.number() > 0L) sink()
    if (sink.number(type = "message") != 2L) sink(type = "message")
  }
  readRequest <- function() {
    head <- readBin(requests, "integer", 2L, size = 4L, endian = "little")
    if (length(head) < 2L) return(NULL)
    bytes <- if (head[2L] > 0L) readBin(requests, "raw", head[2L]) else raw()
    if (length(bytes) < head[2L]) return(NULL)
    list(kind = head[1L], bytes = bytes)
  }

  send(4L)
  repeat {
    request <- suspendInterrupts(readRequest())
    tryCatch(Sys.sleep(0), interrupt = function(i) NULL)
    if (is.null(request)) break
    tryCatch({
      busy <- TRUE
      if (request$kind == 1L && length(request$bytes) >= 16L) {
        token <- request$bytes[1:16]
        code <- request$bytes[-(1:16)]
        text <- rawToChar(code[code != as.raw(0L)])
        Encoding(text) <- "UTF-8"
        runSubmission(text)
      }
      suspendInterrupts({
        busy <- FALSE
        send(3L)
      })
    }, interrupt = function(i) suspendInterrupts({
      resetSinks()
      if (busy) {
        busy <<- FALSE
        send(2L, "Error: interrupted")
        send(3L)
      }
    }))
  }
  quit(save = "no", status = 0L)
}, envir = new.env(parent = .BaseNamespaceEnv))
