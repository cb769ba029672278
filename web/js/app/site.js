
  // ---- the service's sites (shared with the tray pop-up) ----------------

  // The service's own sites: the build writes its panel and site addresses
  // (KAVRO_PANEL_URL, KAVRO_SITE_URL) in place of the two marks.
  var PANEL_URL = '@KAVRO_PANEL_URL@';
  var SITE_URL = '@KAVRO_SITE_URL@';
  var TICKETS_URL = PANEL_URL + '#sec-tickets';
  var SERVICE_HOSTS = [new URL(PANEL_URL).hostname, new URL(SITE_URL).hostname];

  // An address the page may open: https on one of the service's own sites.
  // Answers the address as parsed (what is opened), or null.
  function serviceUrl(url) {
    var parsed;
    try { parsed = new URL(String(url)); } catch (ignored) { return null; }
    var ok = parsed.protocol === 'https:' && parsed.username === '' && parsed.password === '' &&
      parsed.port === '' && SERVICE_HOSTS.indexOf(parsed.hostname) !== -1;
    return ok ? parsed.href : null;
  }
