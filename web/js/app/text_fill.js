
  // ---- texts by language (shared with the tray pop-up) ----------------

  // The text of `key` in the `lang` table of `tables` (else English, else
  // the key itself) with the first {name} of each variable replaced by its
  // value, taken literally.
  function textIn(tables, lang, key, vars) {
    var has = function (object, name) { return Object.prototype.hasOwnProperty.call(object, name); };
    var table = has(tables, lang) ? tables[lang] : tables.en;
    var text = has(table, key) ? table[key] : has(tables.en, key) ? tables.en[key] : String(key);
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        var mark = '{' + name + '}';
        var at = text.indexOf(mark);
        if (at !== -1) text = text.slice(0, at) + String(vars[name]) + text.slice(at + mark.length);
      });
    }
    return text;
  }

  // Keeps a run (addresses, a path) left to right inside right-to-left text.
  function ltr(text) {
    return '\u2066' + text + '\u2069';
  }
