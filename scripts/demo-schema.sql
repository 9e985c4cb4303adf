-- The demo's sample data: a small shop (a few related tables, a few thousand rows of mixed types
-- with NULLs) and one table of a million generated rows. Deterministic, so the README's answers
-- stay what it shows.
SELECT setseed(0.42);

CREATE TABLE customers (
  id integer PRIMARY KEY,
  name text NOT NULL,
  email text UNIQUE,
  country text,
  vip boolean,
  signed_up timestamptz NOT NULL
);

CREATE TABLE products (
  id integer PRIMARY KEY,
  name text NOT NULL,
  category text,
  price numeric(10, 2) NOT NULL,
  launched date
);

CREATE TABLE orders (
  id integer PRIMARY KEY,
  customer_id integer NOT NULL REFERENCES customers (id),
  ordered_at timestamp NOT NULL,
  status text NOT NULL,
  note text
);
CREATE INDEX orders_customer ON orders (customer_id);

CREATE TABLE order_items (
  order_id integer NOT NULL REFERENCES orders (id),
  product_id integer NOT NULL REFERENCES products (id),
  quantity smallint NOT NULL,
  discount real,
  PRIMARY KEY (order_id, product_id)
);

INSERT INTO customers
SELECT i,
       'Customer ' || i,
       CASE WHEN i % 17 = 0 THEN NULL ELSE 'customer' || i || '@example.com' END,
       (ARRAY['NO', 'SE', 'DK', 'FI', 'DE', NULL])[1 + i % 6],
       CASE i % 3 WHEN 0 THEN true WHEN 1 THEN false END,
       timestamptz '2024-01-01 00:00:00+00' + (i * interval '7 hours 13 minutes')
FROM generate_series(1, 1000) AS i;

INSERT INTO products
SELECT i,
       'Product ' || i,
       (ARRAY['books', 'garden', 'kitchen', 'toys', NULL])[1 + i % 5],
       round((2 + random() * 198)::numeric, 2),
       CASE WHEN i % 9 = 0 THEN NULL ELSE date '2020-01-01' + i * 11 END
FROM generate_series(1, 200) AS i;

INSERT INTO orders
SELECT i,
       1 + (i * 7919) % 1000,
       timestamp '2024-03-01 08:00:00' + (i * interval '53 minutes'),
       (ARRAY['new', 'paid', 'shipped', 'returned'])[1 + (i * 31) % 4],
       CASE WHEN i % 5 = 0 THEN 'leave at the door' END
FROM generate_series(1, 3000) AS i;

INSERT INTO order_items
SELECT o, 1 + (o * k * 37) % 200, 1 + (o + k) % 4,
       CASE WHEN (o + k) % 4 = 0 THEN 0.1 END
FROM generate_series(1, 3000) AS o, generate_series(1, 3) AS k
ON CONFLICT DO NOTHING;

CREATE TABLE events (
  id bigint PRIMARY KEY,
  at timestamptz NOT NULL,
  kind text NOT NULL,
  amount double precision,
  customer_id integer REFERENCES customers (id)
);

INSERT INTO events
SELECT i,
       timestamptz '2025-01-01 00:00:00+00' + (i * interval '31 seconds'),
       (ARRAY['view', 'click', 'cart', 'buy'])[1 + (i * 13) % 4],
       CASE WHEN i % 10 = 0 THEN NULL ELSE round((random() * 500)::numeric, 2)::double precision END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 1 + i % 1000 END
FROM generate_series(1, 1000000) AS i;

ANALYZE;
