
  // ---- the exit hubs (shared with the tray pop-up) ----------------------

  // Display names of the exit hubs the pages know.
  var HUB_NAMES = {
    ovh: { en: 'France 1', fa: 'فرانسه ۱', flag: '' },
    ovh2: { en: 'France 2', fa: 'فرانسه ۲', flag: '' },
    hetzner: { en: 'Finland', fa: 'فنلاند', flag: '' },
    turkey: { en: 'Turkey', fa: 'ترکیه', flag: '' },
    turkey2: { en: 'Turkey 2', fa: 'ترکیه ۲', flag: '' },
    turkey3: { en: 'Turkey 3', fa: 'ترکیه ۳', flag: '' },
    usa: { en: 'USA', fa: 'آمریکا', flag: '' },
    smart: { en: 'Smart', fa: 'Smart', flag: '' },
    'smart-turkey': { en: 'Smart Turkey', fa: 'Smart Turkey', flag: '' },
    'smart-fr': { en: 'Smart France', fa: 'Smart France', flag: '' },
    'smart-free': { en: 'Smart Free', fa: 'Smart Free', flag: '' }
  };

  // The badges of the exit hubs: shapes on a 16-unit square, clipped round by
  // the style sheet.  Flags carry their own colours; the smart exits take
  // theirs from the hi-* classes of the style sheet.
  var SPARK = 'M8 3.2C8.3 5.8 10.2 7.7 12.8 8 10.2 8.3 8.3 10.2 8 12.8 7.7 10.2 5.8 8.3 3.2 8 5.8 7.7 7.7 5.8 8 3.2Z';
  var TURKISH_STAR = '8.60,8.00 9.80,7.60 9.81,6.34 10.56,7.35 11.77,6.97 11.03,8.00 11.77,9.03 10.56,8.65 9.81,9.66 9.80,8.40';
  var FULL = { x: 0, y: 0, width: 16, height: 16 };

  function shape(tag, attrs, extra) {
    var all = {};
    [attrs, extra || {}].forEach(function (from) {
      Object.keys(from).forEach(function (key) { all[key] = from[key]; });
    });
    return [tag, all];
  }

  var HUB_ICONS = {
    ovh: [
      shape('rect', { x: 0, y: 0, width: 5.34, height: 16, fill: '#0055A4' }),
      shape('rect', { x: 5.33, y: 0, width: 5.34, height: 16, fill: '#FFFFFF' }),
      shape('rect', { x: 10.66, y: 0, width: 5.34, height: 16, fill: '#EF4135' })
    ],
    hetzner: [
      shape('rect', FULL, { fill: '#FFFFFF' }),
      shape('rect', { x: 4.4, y: 0, width: 2.9, height: 16, fill: '#002F6C' }),
      shape('rect', { x: 0, y: 6.55, width: 16, height: 2.9, fill: '#002F6C' })
    ],
    turkey: [
      shape('rect', FULL, { fill: '#E30A17' }),
      shape('circle', { cx: 6.3, cy: 8, r: 3.9, fill: '#FFFFFF' }),
      shape('circle', { cx: 7.3, cy: 8, r: 3.12, fill: '#E30A17' }),
      shape('polygon', { points: TURKISH_STAR, fill: '#FFFFFF' })
    ],
    usa: [shape('rect', FULL, { fill: '#FFFFFF' })].concat(
      [0, 2.46, 4.92, 7.38, 9.85, 12.31, 14.77].map(function (y) {
        return shape('rect', { x: 0, y: y, width: 16, height: 1.23, fill: '#B22234' });
      }),
      [shape('rect', { x: 0, y: 0, width: 7.4, height: 8.62, fill: '#3C3B6E' })],
      [2.4, 4.5, 6.6].reduce(function (dots, y) {
        return dots.concat([2.6, 4.4, 6.2].map(function (x) {
          return shape('circle', { cx: x, cy: y, r: 0.5, fill: '#FFFFFF' });
        }));
      }, [])
    ),
    smart: [
      shape('rect', FULL, { 'class': 'hi-accent' }),
      shape('path', { d: SPARK, 'class': 'hi-accent-ink' })
    ],
    'smart-turkey': [
      shape('rect', FULL, { fill: '#E30A17' }),
      shape('path', { d: SPARK, fill: '#FFFFFF' })
    ],
    'smart-fr': [
      shape('rect', FULL, { fill: '#0055A4' }),
      shape('rect', { x: 11.2, y: 0, width: 4.8, height: 16, fill: '#EF4135' }),
      shape('path', { d: SPARK, fill: '#FFFFFF' })
    ],
    'smart-free': [
      shape('rect', FULL, { 'class': 'hi-surface' }),
      shape('circle', { cx: 8, cy: 8, r: 7.1, fill: 'none', 'stroke-width': 1.4, 'class': 'hi-muted-line' }),
      shape('path', { d: SPARK, 'class': 'hi-muted' })
    ]
  };

  function persianDigits(digits) {
    return String(digits).replace(/[0-9]/g, function (d) { return String.fromCharCode(0x06F0 + Number(d)); });
  }

  // The display name of an exit hub in `lang`: the table's, a numbered
  // Turkey or France hub's, the title the service gives it in `hubs` (the
  // view's exit_hubs), else its id.
  function hubName(id, lang, hubs) {
    var key = id == null ? '' : String(id);
    if (Object.prototype.hasOwnProperty.call(HUB_NAMES, key)) {
      var entry = HUB_NAMES[key];
      var name = entry[lang] || entry.en;
      return entry.flag ? entry.flag + ' ' + name : name;
    }
    var numbered = /^(turkey|ovh)([0-9]+)$/.exec(key);
    if (numbered) {
      var country = numbered[1] === 'turkey' ? ['Turkey', 'ترکیه'] : ['France', 'فرانسه'];
      return lang === 'fa' ? country[1] + ' ' + persianDigits(numbered[2]) : country[0] + ' ' + numbered[2];
    }
    var listed = Array.isArray(hubs) ? hubs : [];
    for (var i = 0; i < listed.length; i++) {
      if (listed[i] && listed[i].id === key && listed[i].title) return String(listed[i].title);
    }
    return key || '—';
  }

  var SVG_NS = 'http://www.w3.org/2000/svg';

  function svgEl(tag, attrs) {
    var el = document.createElementNS(SVG_NS, tag);
    Object.keys(attrs || {}).forEach(function (key) { el.setAttribute(key, String(attrs[key])); });
    return el;
  }

  // The badge of an exit hub as a fresh drawing (a numbered hub takes its
  // country's), or null.
  function hubBadge(id) {
    var key = id == null ? '' : String(id);
    var numbered = /^(turkey|ovh)[0-9]+$/.exec(key);
    var known = Object.prototype.hasOwnProperty.call(HUB_ICONS, key);
    var shapes = known ? HUB_ICONS[key] : numbered ? HUB_ICONS[numbered[1]] : null;
    if (!shapes) return null;
    var svg = svgEl('svg', { viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
    shapes.forEach(function (item) { svg.appendChild(svgEl(item[0], item[1])); });
    return svg;
  }
