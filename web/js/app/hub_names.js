  // Display names of the exit hubs the page knows.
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

  // The quality levels of a hub, best first, with their words.
  var QUALITY_WORDS = {
    excellent: 'hub_q_excellent', good: 'hub_q_good', fair: 'hub_q_fair', poor: 'hub_q_poor', down: 'hub_q_down'
  };

