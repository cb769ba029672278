  // ---- the route's texts (shared with the tray pop-up) ---------------

  // Adds the texts both pages show for the route to the exit hub to each
  // language of `tables`, after its own.  A function, so that a page's
  // table can take them whichever part comes first.
  function withPathTexts(tables) {
    var path = {
      en: {
        path_exit: "Relay ↔ {hub}",
        path_relay: "Ping to relay",
        path_idle: "Measuring…",
        path_avg: "avg {v}",
        path_jitter: "jitter {v}",
        path_loss: "loss {v}%",
        path_loss_none: "loss —"
      },
      fa: {
        path_exit: "پینگ رله تا {hub}",
        path_relay: "پینگ تا رله",
        path_idle: "در حال اندازه‌گیری…",
        path_avg: "avg {v}",
        path_jitter: "jitter {v}",
        path_loss: "loss {v}%",
        path_loss_none: "loss —"
      }
    };
    Object.keys(path).forEach(function (lang) { Object.assign(tables[lang], path[lang]); });
    return tables;
  }
